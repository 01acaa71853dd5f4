#pragma once

#include "Platform/InstanceChannel.h"

// An instance channel in memory: whether another instance runs is what a test says.
class FakeInstanceChannel final : public InstanceChannel {
    Q_OBJECT
public:
    using InstanceChannel::InstanceChannel;

    bool claim() override {
        if (anotherInstanceRuns) {
            return false;
        }
        claimed = true;
        return true;
    }
    bool send(const QStringList& messages) override {
        sent.append(messages);
        return anotherInstanceAnswers;
    }
    void release() override { claimed = false; }

    // As if another process had sent these.
    void deliver(const QStringList& messages) { Q_EMIT messagesReceived(messages); }

    bool anotherInstanceRuns = false;
    bool anotherInstanceAnswers = true;
    bool claimed = false;
    QStringList sent;
};
