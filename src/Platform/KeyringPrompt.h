#pragma once

#include <atomic>
#include <memory>

// The one keyring prompt a user's action may show. A sign-in makes one and hands it to the
// keyring work it runs; a store may show the desktop's prompt (to unlock or create the keyring)
// only for a call made off the main thread inside a Scope of a prompt not yet taken. So the
// permission ends with the action it was made for: reads in the background, while the sign-in
// runs or after it, never find it.
class KeyringPrompt {
public:
    // Holds the prompt for the calls this thread makes while the scope lives. Scopes nest; a null
    // prompt gives none.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<KeyringPrompt> prompt);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<KeyringPrompt> m_prompt;
        KeyringPrompt* m_previous;
    };

    // True for the first caller only, and only from inside a scope of this prompt.
    bool take() { return !m_taken.exchange(true); }
    bool isTaken() const { return m_taken.load(); }

    // Takes the current thread's prompt, if there is one and it is still there.
    static bool takeCurrent();

private:
    std::atomic<bool> m_taken = false;
};
