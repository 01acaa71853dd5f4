#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QString>

// The clipboard contents of a saved screenshot, kept as the file's bytes: other programs get the
// file's own type ("image/png", "image/jpeg") as written, and any other image type through the
// decoded image, which is made only when someone asks. Holding the encoded file instead of the
// pixels keeps a 4K capture at a few megabytes on the clipboard rather than 32 MiB.
class EncodedImageMimeData final : public QMimeData {
    Q_OBJECT
public:
    EncodedImageMimeData(QByteArray encoded, QString mimeType);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QByteArray m_encoded;
    QString m_mimeType;
};
