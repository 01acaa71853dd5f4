/*
 * Decides what a second start tells the running instance, sends it, and keeps the running
 * instance's own channel so that a relaunch can release it. messagesFor builds the lines from the
 * command line. forward drops lines too long for the channel, sends the rest in one call, and
 * reports the outcome as the exit status.
 */
#include "App/SingleInstance.h"

#include "App/ReviewLaunchMode.h"
#include "Platform/InstanceChannel.h"

#include <QPointer>

#include <cstdio>
#include <cstring>

namespace {
// A QPointer, so it becomes null when the channel is destroyed, and releaseForRelaunch then does
// nothing.
QPointer<InstanceChannel> g_runningChannel;
} // namespace

QList<QUrl> SingleInstance::urlArguments(const QStringList& arguments) {
    QList<QUrl> urls;
    // Index 0 is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-'))) {
            continue;
        }
        const QUrl url(argument);
        // A bare word such as "notes" parses as a valid relative URL; requiring a scheme leaves it
        // out.
        if (url.isValid() && !url.scheme().isEmpty()) {
            urls.append(url);
        }
    }
    return urls;
}

QStringList SingleInstance::messagesFor(const QStringList& arguments) {
    QStringList messages;
    const QList<QUrl> urls = urlArguments(arguments);
    for (const QUrl& url : urls) {
        messages.append(QLatin1String(openURLPrefix) + QString::fromLatin1(url.toEncoded()));
    }
    if (!messages.isEmpty()) {
        return messages;
    }
    // URLs override every switch. Without them, the checks run in this order: background, then a
    // review switch that opens a step, then any other review switch, then reopen.
    const QStringList switches = arguments.mid(1);
    if (switches.contains(QStringLiteral("--background"))) {
        return {};
    }
    const ReviewLaunchMode review = ReviewLaunch::fromArguments(switches);
    if (const std::optional<LoginFirstStep> step = ReviewLaunch::initialStep(review)) {
        return {QLatin1String(showStepPrefix) + stepName(*step)};
    }
    if (ReviewLaunch::isActive(review)) {
        return {QLatin1String(activateMessage)};
    }
    return {QLatin1String(reopenMessage)};
}

int SingleInstance::forward(InstanceChannel& channel, const QStringList& arguments) {
    QStringList messages;
    int status = 0;
    for (const QString& message : messagesFor(arguments)) {
        // The running instance would cut the whole connection off for one over-long line, and
        // the user would read that it did not answer.
        if (const qsizetype length = message.toUtf8().size(); length > InstanceChannel::maxMessageBytes) {
            // The numbers printed subtract the "open-url " prefix, so they count the link alone.
            const qsizetype prefix = qsizetype(std::strlen(openURLPrefix));
            std::fprintf(stderr,
                         "Quillshot can't open links longer than %lld bytes; this one has %lld bytes and was "
                         "not passed on.\n",
                         static_cast<long long>(InstanceChannel::maxMessageBytes - prefix),
                         static_cast<long long>(length - prefix));
            status = 2;
            continue;
        }
        messages.append(message);
    }
    // Status 2 survives a successful send, so a refused link still shows in the exit code; when
    // nothing is left to send, the channel is not used.
    if (messages.isEmpty() || channel.send(messages)) {
        return status;
    }
    std::fprintf(stderr, "Quillshot is already running but did not answer.\n");
    return 1;
}

void SingleInstance::setRunningChannel(InstanceChannel* channel) {
    g_runningChannel = channel;
}

void SingleInstance::releaseForRelaunch() {
    if (g_runningChannel) {
        g_runningChannel->release();
    }
}
