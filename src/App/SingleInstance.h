#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

class InstanceChannel;

// One running Quillshot per user. A later start hands what it was asked to do to the running
// instance over the instance channel and exits, before any of its own start-up runs.
namespace SingleInstance {
// The words on the channel.
inline constexpr char reopenMessage[] = "reopen";
inline constexpr char activateMessage[] = "activate";
inline constexpr char openURLPrefix[] = "open-url ";
// Followed by an onboarding step's name: the running instance opens its welcome window there.
inline constexpr char showStepPrefix[] = "show-step ";

// The URLs on a command line: every argument after the program that is not a switch.
QList<QUrl> urlArguments(const QStringList& arguments);

// What a second start forwards for its command line: its URLs when it has any (as a desktop
// opening a link would); nothing for a launch at login ("--background"), since one instance
// already runs; for a review switch of the welcome window "show-step" with the switch's step, so
// the running instance shows that screen, and "activate" for the others, which only brings the
// running instance forward; otherwise "reopen".
QStringList messagesFor(const QStringList& arguments);

// Runs in a second start: forwards its messages and returns the exit status (0 when the running
// instance took them or there was nothing to say, 1 when it did not answer, 2 when a link was too
// long for the channel and was refused; the others still go).
int forward(InstanceChannel& channel, const QStringList& arguments);

// The running instance's channel, so that a relaunch can let go of it first.
void setRunningChannel(InstanceChannel* channel);
// A relaunch calls this before it starts the new process; otherwise the new process would find
// this one still holding the channel, forward a reopen to it and exit as this one quits.
void releaseForRelaunch();
} // namespace SingleInstance
