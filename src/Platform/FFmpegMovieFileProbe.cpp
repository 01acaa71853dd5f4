/*
 * Reads facts and pictures from a movie file with FFmpeg. probe reports the first video and first
 * audio stream, videoFrameRate counts the pictures of the best video stream over their time span,
 * and frameNear decodes the picture at or just after a time. Each opens the file afresh through
 * open, and the closers below tie FFmpeg's free functions to unique_ptr so that early returns
 * release what was allocated.
 */
#include "Platform/FFmpegMovieFileProbe.h"

#include "Platform/FFmpegUtil.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// Opens the container and reads its stream information; null on failure, with FFmpeg's text for
// the status in error when given. Once avformat_open_input succeeds, Input owns the context, so a
// failed stream-info read closes it as well.
Input open(const QString& path, QString* error)
{
    AVFormatContext* raw = nullptr;
    int status = avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr);
    if (status < 0) {
        if (error) {
            *error = FFmpegUtil::errorText(status);
        }
        return nullptr;
    }
    Input input(raw);
    status = avformat_find_stream_info(raw, nullptr);
    if (status < 0) {
        if (error) {
            *error = FFmpegUtil::errorText(status);
        }
        return nullptr;
    }
    return input;
}

// Converts a decoded frame of any pixel format to an image of the same size through swscale,
// without scaling. BGRA bytes are Format_RGB32's layout on a little-endian machine. Any failure
// gives a null image.
QImage toImage(const AVFrame* frame)
{
    SwsContext* scaler =
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width, frame->height,
                       AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) {
        return {};
    }
    // The converter writes whole blocks of pixels, past the end of a row whose width is no
    // multiple of its block: it gets FFmpeg's padded buffer, and the picture is copied out.
    const std::unique_ptr<AVFrame, FrameFree> converted(av_frame_alloc());
    if (!converted) {
        sws_freeContext(scaler);
        return {};
    }
    converted->format = AV_PIX_FMT_BGRA;
    converted->width = frame->width;
    converted->height = frame->height;
    const bool ready = av_frame_get_buffer(converted.get(), 0) >= 0 &&
                       sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, converted->data,
                                 converted->linesize) == frame->height;
    sws_freeContext(scaler);
    QImage image(frame->width, frame->height, QImage::Format_RGB32);
    if (!ready || image.isNull()) {
        return {};
    }
    // Only width × 4 bytes of each row are copied, e.g. 1918 pixels wide gives 7672, leaving out
    // the padding that linesize may add.
    const qsizetype rowBytes = qsizetype(frame->width) * 4;
    for (int y = 0; y < frame->height; ++y) {
        std::memcpy(image.scanLine(y), converted->data[0] + qsizetype(y) * converted->linesize[0], rowBytes);
    }
    return image;
}

} // namespace

std::optional<MovieFileProbe::Info> FFmpegMovieFileProbe::probe(const QString& path, QString* error)
{
    const Input input = open(path, error);
    if (!input) {
        return std::nullopt;
    }
    MovieFileProbe::Info info;
    // Duration is in AV_TIME_BASE units (microseconds), e.g. 12500000 gives 12.5 s; an unknown or
    // zero duration leaves durationSeconds unset.
    if (input->duration > 0) {
        info.durationSeconds = double(input->duration) / AV_TIME_BASE;
    }
    // The hasVideo and hasAudio checks skip every later stream of a kind already seen.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        const QString codec = QString::fromUtf8(avcodec_get_name(parameters->codec_id));
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !info.hasVideo) {
            info.hasVideo = true;
            info.size = QSize(parameters->width, parameters->height);
            info.videoCodec = codec;
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && !info.hasAudio) {
            info.hasAudio = true;
            info.audioCodec = codec;
        }
    }
    return info;
}

std::optional<double> FFmpegMovieFileProbe::videoFrameRate(const QString& path)
{
    const Input input = open(path, nullptr);
    if (!input) {
        return std::nullopt;
    }
    // FFmpeg's choice of video stream; every packet of the file is then read, counting that
    // stream's packets that carry a timestamp.
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (index < 0 || !packet) {
        return std::nullopt;
    }
    qint64 frames = 0;
    int64_t first = AV_NOPTS_VALUE;
    int64_t last = AV_NOPTS_VALUE;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) {
            ++frames;
            // Smallest and largest rather than first and last seen, because packets arrive in
            // decode order, which differs from presentation order when frames are reordered.
            first = first == AV_NOPTS_VALUE ? packet->pts : std::min(first, packet->pts);
            last = last == AV_NOPTS_VALUE ? packet->pts : std::max(last, packet->pts);
        }
        av_packet_unref(packet.get());
    }
    // From the first picture to the last one: the intervals between them.
    const double seconds = frames > 1 ? double(last - first) * av_q2d(input->streams[index]->time_base) : 0;
    // One picture, or timestamps that are all equal, give no rate.
    if (seconds <= 0) {
        return std::nullopt;
    }
    // E.g. 301 pictures from pts 0 to 300000 in a 1/30000 time base span 10 s, so 300 / 10 = 30
    // per second.
    return double(frames - 1) / seconds;
}

QImage FFmpegMovieFileProbe::frameNear(const QString& path, double seconds)
{
    const Input input = open(path, nullptr);
    if (!input) {
        return {};
    }
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) {
        return {};
    }
    AVStream* stream = input->streams[index];
    std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        return {};
    }
    // The time in the stream's own base, e.g. 2.5 s with a 1/90000 base gives 225000; anything
    // below a microsecond is cut off.
    const int64_t target = av_rescale_q(int64_t(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
    // Back to the key frame before the time, then forward to it; a failed seek reads from the
    // start.
    av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVFrame, FrameFree> last(av_frame_alloc());
    bool haveLast = false;
    // Moves each decoded frame into last, so last holds the newest picture, and stops at the first
    // one at or past the target. A frame without a timestamp never counts as reaching it.
    auto drain = [&]() -> bool {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            av_frame_unref(last.get());
            av_frame_move_ref(last.get(), frame.get());
            haveLast = true;
            if (last->best_effort_timestamp != AV_NOPTS_VALUE && last->best_effort_timestamp >= target) {
                return true;
            }
        }
        return false;
    };
    bool reached = false;
    // Only packets of the chosen stream reach the decoder; a packet it refuses is skipped rather
    // than ending the search.
    while (!reached && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(codec.get(), packet.get()) >= 0) {
            reached = drain();
        }
        av_packet_unref(packet.get());
    }
    // The file ended before the target: a null packet flushes the frames the decoder still holds,
    // and the newest picture decoded is returned.
    if (!reached) {
        avcodec_send_packet(codec.get(), nullptr);
        drain();
    }
    return haveLast ? toImage(last.get()) : QImage();
}
