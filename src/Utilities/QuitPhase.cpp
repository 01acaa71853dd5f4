#include "Utilities/QuitPhase.h"

#include <atomic>

namespace {

enum class Phase { running, unattended, eventLoopEnded };

std::atomic<Phase> s_phase{Phase::running};
std::atomic<bool> s_displayLost{false};

void advanceTo(Phase phase)
{
    Phase current = s_phase.load();
    while (current < phase && !s_phase.compare_exchange_weak(current, phase)) {
    }
}

} // namespace

void QuitPhase::beginUnattended()
{
    advanceTo(Phase::unattended);
}

void QuitPhase::endEventLoop()
{
    advanceTo(Phase::eventLoopEnded);
}

void QuitPhase::loseDisplay()
{
    s_displayLost.store(true);
    advanceTo(Phase::unattended);
}

bool QuitPhase::nobodyCanAnswer()
{
    return s_phase.load() != Phase::running;
}

bool QuitPhase::displayLost()
{
    return s_displayLost.load();
}

bool QuitPhase::eventLoopEnded()
{
    return s_phase.load() == Phase::eventLoopEnded;
}

void QuitPhase::resetForTests()
{
    s_phase.store(Phase::running);
    s_displayLost.store(false);
}
