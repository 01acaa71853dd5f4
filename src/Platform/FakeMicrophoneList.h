#pragma once

#include "Platform/MicrophoneList.h"

#include <QMutex>

// The microphones a test sets; may be changed while a listing runs on another thread.
class FakeMicrophoneList final : public MicrophoneList {
public:
    QList<Microphone> microphones() const override
    {
        QMutexLocker locker(&m_lock);
        return m_microphones;
    }
    void setMicrophones(QList<Microphone> value)
    {
        QMutexLocker locker(&m_lock);
        m_microphones = std::move(value);
    }

private:
    mutable QMutex m_lock;
    QList<Microphone> m_microphones;
};
