/*
 * Builds converters through the loaded media library; there is none when that library cannot load.
 */
#include "Platform/AudioConverter.h"

#include "Platform/MediaLibrary.h"

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioFormat& from, const AudioFormat& to)
{
    const MediaLibrary* media = MediaLibrary::load();
    return media ? media->createAudioConverter(from, to) : nullptr;
}
