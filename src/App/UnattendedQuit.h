#pragma once

#include <chrono>
#include <functional>

// What a quit does with work still open when nobody can be asked about it: a termination signal,
// or a logout that allows no question. The open name prompt takes the name it proposed and the
// open editor's unsaved markup is written beside its original, both logged, and no window asks
// anything. Main thread only.
class UnattendedQuit {
public:
    UnattendedQuit() = delete;

    // Keeps the open work as above, closes the editor and quits the event loop. From here nobody
    // can answer (QuitPhase): a later call, a second signal say, changes nothing.
    static void quit();
    // The logout's commit of data. Unsaved markup gets the editor's question when the session
    // allows one (asked through allowsInteraction, only when there is something to ask about),
    // and false means the user cancelled the logout there. Otherwise the open work is kept as
    // above, so the windows the session then closes have nothing left to ask.
    static bool commitData(const std::function<bool()>& allowsInteraction);
    // Once the event loop has returned, whatever ended it: nobody can answer from here, and a
    // prompt still open (a quit from the tray while it waits, say) takes its proposed name too.
    static void endEventLoop();
    // After that, before the process ends: every capture whose name was answered, or that reached
    // the prompt since, is written, for at most the bound. False when one was not written by then.
    static bool finishPendingSaves(std::chrono::milliseconds bound);

    // The display server went away (its connection broke), whether a quit had begun or not: no
    // event will run again and no window can be touched. What is in memory is written as a quit
    // writes it, without the event loop: the recording is finished first (finishRecording), then
    // a capture waiting on its name is saved under the one the prompt proposed, the editor's
    // unsaved markup is kept, and the writes a quit had begun are waited for, each within its
    // bounds, and logged. The caller ends the process right after.
    static void displayLost(const std::function<void()>& finishRecording);

private:
    static void keepOpenWork();
};
