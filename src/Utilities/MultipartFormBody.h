#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

// A multipart/form-data body that is read while the request goes out. Text parts are kept as
// bytes; a file part reads from its own device, so an image of tens of megabytes is never copied
// into memory. It is a random-access device of known size: Qt streams those, while it buffers
// sequential ones whole.
//
// Layout: for each part "--" boundary CRLF, its header lines each ending in CRLF, CRLF, the
// content, CRLF; then "--" boundary "--" CRLF.
class MultipartFormBody final : public QIODevice {
    Q_OBJECT
public:
    // A new random boundary: a UUID in upper case, 36 characters.
    static QString newBoundary();
    // A file name as a quoted header parameter carries it: '"', CR and LF percent-encoded, as
    // browsers write them.
    static QString escapedFileName(const QString& fileName);

    explicit MultipartFormBody(QString boundary = newBoundary(), QObject* parent = nullptr);
    ~MultipartFormBody() override;

    const QString& boundary() const { return m_boundary; }
    // "multipart/form-data; boundary=" and the boundary.
    QByteArray contentType() const;

    // Parts are added before finish(); names and values go in as they are.
    void appendField(const QString& name, const QString& value);
    void appendFile(const QString& name, const QString& fileName, const QString& mimeType,
                    const QByteArray& content);
    // Streams the device from its current position to its end; the device must be open, random
    // access, and stay the same size until the body has been sent.
    void appendFile(const QString& name, const QString& fileName, const QString& mimeType,
                    std::unique_ptr<QIODevice> content);
    // Adds the closing line and opens the body for reading.
    bool finish();

    qint64 size() const override { return m_size; }
    bool isSequential() const override { return false; }
    bool seek(qint64 position) override;
    bool reset() override { return seek(0); }
    bool atEnd() const override { return pos() >= m_size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Segment {
        QByteArray bytes;
        // Shared with the caller: appending to it would copy it.
        bool sealed = false;
        std::unique_ptr<QIODevice> device;
        qint64 deviceStart = 0;
        qint64 length = 0;
    };

    void appendBytes(const QByteArray& bytes);
    QByteArray fileHeader(const QString& name, const QString& fileName, const QString& mimeType) const;

    QString m_boundary;
    std::vector<Segment> m_segments;
    qint64 m_size = 0;
    bool m_finished = false;
};
