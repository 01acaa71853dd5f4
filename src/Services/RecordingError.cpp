#include "Services/RecordingError.h"

QString RecordingError::description() const
{
    switch (m_code) {
    case Code::writerSetupFailed:
        return QStringLiteral("The recording could not be started: %1").arg(m_detail);
    case Code::failed:
        return QStringLiteral("The recording failed: %1").arg(m_detail);
    }
    return m_detail;
}
