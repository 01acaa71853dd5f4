/*
 * A thread-local pointer names the prompt of each thread's innermost live Scope; a Scope restores
 * the outer one when it ends, and takeCurrent takes whatever is named.
 */
#include "Platform/KeyringPrompt.h"

namespace {

thread_local KeyringPrompt* t_current = nullptr;

} // namespace

KeyringPrompt::Scope::Scope(std::shared_ptr<KeyringPrompt> prompt)
    : m_prompt(std::move(prompt))
    , m_previous(t_current)
{
    t_current = m_prompt.get();
}

KeyringPrompt::Scope::~Scope()
{
    t_current = m_previous;
}

bool KeyringPrompt::takeCurrent()
{
    KeyringPrompt* prompt = t_current;
    return prompt && prompt->take();
}
