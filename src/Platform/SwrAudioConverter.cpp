/*
 * Wraps a libswresample context that converts sample format, rate and channel count between two
 * AudioFormats. make() derives a default channel layout from each side's channel count, configures
 * and initialises the context, and returns null if any step fails. After that the converter owns
 * the context until its destructor frees it. convert() fills a silent buffer sized by the caller's
 * capacity and trims it to the frames actually produced; reset() runs swr_init again on the same
 * context.
 */
#include "Platform/SwrAudioConverter.h"

#include "Platform/FFmpegUtil.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

std::unique_ptr<SwrAudioConverter> SwrAudioConverter::make(const AudioFormat& from, const AudioFormat& to) {
    if (!from.isValid() || !to.isValid()) {
        return nullptr;
    }
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    // Layouts come from the channel count alone, so 2 channels give the default stereo layout.
    // Both are uninitialised before the status is checked, on the failure path as well as on
    // success.
    av_channel_layout_default(&inLayout, from.channels);
    av_channel_layout_default(&outLayout, to.channels);
    SwrContext* context = nullptr;
    int status = swr_alloc_set_opts2(&context, &outLayout, FFmpegUtil::sampleFormat(to), to.sampleRate,
                                     &inLayout, FFmpegUtil::sampleFormat(from), from.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (status < 0 || !context) {
        swr_free(&context);
        return nullptr;
    }
    if (swr_init(context) < 0) {
        swr_free(&context);
        return nullptr;
    }
    return std::unique_ptr<SwrAudioConverter>(new SwrAudioConverter(from, to, context));
}

SwrAudioConverter::SwrAudioConverter(const AudioFormat& from, const AudioFormat& to, SwrContext* context)
    : AudioConverter(from, to)
    , m_context(context) {}

SwrAudioConverter::~SwrAudioConverter() {
    swr_free(&m_context);
}

std::optional<AudioSampleBuffer> SwrAudioConverter::convert(const AudioSampleBuffer& input,
                                                            int capacityFrames, QString* error) {
    // The input must be usable, in exactly the source format, and the capacity must be positive;
    // every one of these failures reports the same message.
    if (!input.isUsable() || !(input.format == sourceFormat()) || capacityFrames <= 0) {
        if (error) {
            *error = QStringLiteral("input does not match the converter's source format");
        }
        return std::nullopt;
    }
    const AudioFormat& out = outputFormat();
    // The result starts as capacityFrames of silence in the output format and carries the input's
    // pts. swr_convert is told it may write at most capacityFrames per plane.
    AudioSampleBuffer result = AudioSampleBuffer::silence(capacityFrames, out, input.pts);

    // Interleaved audio is one plane; planar audio has one plane per channel.
    const int inPlanes = sourceFormat().interleaved ? 1 : sourceFormat().channels;
    const int outPlanes = out.interleaved ? 1 : out.channels;
    const uint8_t* inData[8] = {};
    uint8_t* outData[8] = {};
    for (int i = 0; i < inPlanes; ++i) {
        inData[i] = reinterpret_cast<const uint8_t*>(input.plane(i));
    }
    for (int i = 0; i < outPlanes; ++i) {
        // Planar output lays the planes back to back, each capacityFrames long. For example, with
        // 4-byte samples and a capacity of 1024, plane 1 starts at byte 4096.
        outData[i] = reinterpret_cast<uint8_t*>(result.data.data()) +
                     qsizetype(i) * capacityFrames * out.bytesPerSample();
    }
    // The return value is the number of frames written per channel, and it can be lower than the
    // input's count when libswresample holds samples back.
    const int frames = swr_convert(m_context, outData, capacityFrames, inData, int(input.frameCount));
    if (frames < 0) {
        if (error) {
            *error = FFmpegUtil::errorText(frames);
        }
        return std::nullopt;
    }
    // Interleaved output keeps frames × channels × sample size bytes: 300 stereo frames of 4-byte
    // samples keep 2400 bytes.
    if (out.interleaved) {
        result.data.truncate(qsizetype(frames) * out.channels * out.bytesPerSample());
    } else if (frames < capacityFrames) {
        // Close up the planes so the blocks lie back to back for the shorter length.
        const qsizetype planeBytes = qsizetype(frames) * out.bytesPerSample();
        // Plane 0 already starts at offset 0. With 300 of 1024 frames and 4-byte samples, plane 1
        // moves from byte 4096 to byte 1200.
        for (int i = 1; i < outPlanes; ++i) {
            std::memmove(result.data.data() + i * planeBytes, outData[i], size_t(planeBytes));
        }
        result.data.truncate(planeBytes * outPlanes);
    }
    result.frameCount = frames;
    return result;
}

void SwrAudioConverter::reset() {
    // Re-initialising drops the buffered tail and the filter history but keeps the settings.
    swr_init(m_context);
}
