#include "Utilities/MultipartFormBody.h"

#include <QUuid>

#include <algorithm>

namespace {

const QByteArray kCRLF = QByteArrayLiteral("\r\n");

} // namespace

QString MultipartFormBody::newBoundary()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString MultipartFormBody::escapedFileName(const QString& fileName)
{
    QString escaped;
    escaped.reserve(fileName.size());
    for (const QChar character : fileName) {
        switch (character.unicode()) {
        case '"':
            escaped += QLatin1String("%22");
            break;
        case '\r':
            escaped += QLatin1String("%0D");
            break;
        case '\n':
            escaped += QLatin1String("%0A");
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

MultipartFormBody::MultipartFormBody(QString boundary, QObject* parent)
    : QIODevice(parent)
    , m_boundary(std::move(boundary))
{
}

MultipartFormBody::~MultipartFormBody() = default;

QByteArray MultipartFormBody::contentType() const
{
    return QByteArrayLiteral("multipart/form-data; boundary=") + m_boundary.toUtf8();
}

void MultipartFormBody::appendBytes(const QByteArray& bytes)
{
    // Runs of text go into one segment, so a read crosses few segments.
    if (!m_segments.empty() && !m_segments.back().device && !m_segments.back().sealed) {
        m_segments.back().bytes += bytes;
        m_segments.back().length += bytes.size();
    } else {
        Segment segment;
        segment.bytes = bytes;
        segment.length = bytes.size();
        m_segments.push_back(std::move(segment));
    }
    m_size += bytes.size();
}

void MultipartFormBody::appendField(const QString& name, const QString& value)
{
    appendBytes("--" + m_boundary.toUtf8() + kCRLF + "Content-Disposition: form-data; name=\"" +
                name.toUtf8() + "\"" + kCRLF + kCRLF + value.toUtf8() + kCRLF);
}

QByteArray MultipartFormBody::fileHeader(const QString& name, const QString& fileName,
                                         const QString& mimeType) const
{
    return "--" + m_boundary.toUtf8() + kCRLF + "Content-Disposition: form-data; name=\"" + name.toUtf8() +
           "\"; filename=\"" + escapedFileName(fileName).toUtf8() + "\"" + kCRLF +
           "Content-Type: " + mimeType.toUtf8() + kCRLF + kCRLF;
}

void MultipartFormBody::appendFile(const QString& name, const QString& fileName, const QString& mimeType,
                                   const QByteArray& content)
{
    appendBytes(fileHeader(name, fileName, mimeType));
    // The caller's bytes are used as they are; an image of tens of megabytes is not copied.
    Segment segment;
    segment.bytes = content;
    segment.sealed = true;
    segment.length = content.size();
    m_size += segment.length;
    m_segments.push_back(std::move(segment));
    appendBytes(kCRLF);
}

void MultipartFormBody::appendFile(const QString& name, const QString& fileName, const QString& mimeType,
                                   std::unique_ptr<QIODevice> content)
{
    appendBytes(fileHeader(name, fileName, mimeType));
    Segment segment;
    segment.deviceStart = content->pos();
    segment.length = std::max<qint64>(content->size() - segment.deviceStart, 0);
    segment.device = std::move(content);
    m_size += segment.length;
    m_segments.push_back(std::move(segment));
    appendBytes(kCRLF);
}

bool MultipartFormBody::finish()
{
    if (!m_finished) {
        appendBytes("--" + m_boundary.toUtf8() + "--" + kCRLF);
        m_finished = true;
    }
    return open(QIODevice::ReadOnly);
}

bool MultipartFormBody::seek(qint64 position)
{
    if (position < 0 || position > m_size) {
        return false;
    }
    return QIODevice::seek(position);
}

qint64 MultipartFormBody::readData(char* data, qint64 maxSize)
{
    qint64 position = pos();
    qint64 copied = 0;
    qint64 segmentStart = 0;
    for (Segment& segment : m_segments) {
        if (copied == maxSize) {
            break;
        }
        const qint64 segmentEnd = segmentStart + segment.length;
        if (position < segmentEnd) {
            const qint64 offset = position - segmentStart;
            const qint64 wanted = std::min(maxSize - copied, segment.length - offset);
            qint64 got = 0;
            if (segment.device) {
                QIODevice& device = *segment.device;
                if (device.pos() != segment.deviceStart + offset &&
                    !device.seek(segment.deviceStart + offset)) {
                    return copied > 0 ? copied : -1;
                }
                got = device.read(data + copied, wanted);
                // A file that shrank or failed under us must not end the body early and quietly.
                if (got <= 0) {
                    setErrorString(device.errorString());
                    return copied > 0 ? copied : -1;
                }
            } else {
                std::copy_n(segment.bytes.constData() + offset, wanted, data + copied);
                got = wanted;
            }
            copied += got;
            position += got;
            if (got < wanted) {
                break; // the rest of this part comes with the next read
            }
        }
        segmentStart = segmentEnd;
    }
    return copied;
}
