#pragma once

#include <QObject>
#include <QStringList>

// The per-user channel that keeps one running instance: the first process claims it, later ones
// hand their messages (one line each) to it and exit.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The longest message, in UTF-8 bytes: a link with its command word. A peer that sends a
    // longer one is cut off, so a start refuses it before it sends anything.
    static constexpr qsizetype maxMessageBytes = 8192;

    // Becomes the running instance; false while another live process holds the channel.
    virtual bool claim() = 0;
    // Hands the messages to the running instance and waits, bounded, until it has taken them; as
    // many at a time as one connection carries, so a long list arrives in several parts, in order.
    // False when none answers, it refused them, or a message is not a single line of bounded size.
    virtual bool send(const QStringList& messages) = 0;
    // Lets go of the channel so that a successor can claim it (a relaunch does this before it
    // starts the new process).
    virtual void release() = 0;

Q_SIGNALS:
    // In the running instance, once per connection, in the order the sender gave them.
    void messagesReceived(const QStringList& messages);
};
