/*
 * Serves a saved screenshot's encoded bytes to clipboard readers: its own MIME type gets the bytes
 * unchanged, Qt's image type gets a decoded image on request, any other type nothing.
 */
#include "Services/EncodedImageMimeData.h"

#include <QImage>

namespace {

// Qt's name for "an image, in whatever form the reader wants it".
const QString imageFormat = QStringLiteral("application/x-qt-image");

} // namespace

EncodedImageMimeData::EncodedImageMimeData(QByteArray encoded, QString mimeType)
    : m_encoded(std::move(encoded))
    , m_mimeType(std::move(mimeType))
{
}

QStringList EncodedImageMimeData::formats() const
{
    return {m_mimeType, imageFormat};
}

bool EncodedImageMimeData::hasFormat(const QString& mimeType) const
{
    return mimeType == m_mimeType || mimeType == imageFormat;
}

QVariant EncodedImageMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType == m_mimeType) {
        return m_encoded;
    }
    if (mimeType == imageFormat) {
        Q_UNUSED(type);
        // Decoded afresh on every request, whatever metatype was asked for; bytes that fail to
        // decode give a null QImage.
        return QImage::fromData(m_encoded);
    }
    return {};
}
