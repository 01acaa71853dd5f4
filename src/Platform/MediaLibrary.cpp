/*
 * Hands out the media library's function table, looked up by its entry name.
 */
#include "Platform/MediaLibrary.h"

#include "Platform/OptionalLibrary.h"

const MediaLibrary* MediaLibrary::load(QString* error)
{
    return static_cast<const MediaLibrary*>(
        OptionalLibrary::table("libquillshot-media.so", QUILLSHOT_MEDIA_LIBRARY_ENTRY, error));
}
