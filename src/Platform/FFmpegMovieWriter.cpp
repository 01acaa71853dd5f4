#include "Platform/FFmpegMovieWriter.h"

#include "Platform/FFmpegUtil.h"
#include "Platform/PixelConversion.h"
#include "Platform/PlatformLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <mutex>

namespace {

// Video time stamps keep the capture clock's irregular spacing; 90 kHz is fine enough for any
// frame rate and what MPEG containers customarily use.
constexpr AVRational kVideoTimeBase{1, 90000};
// Audio is placed by its time stamps and kept in step with the picture. Within a few
// milliseconds stamps are jitter and left alone; beyond that the next seconds are stretched or
// squeezed by a fraction of a percent (a device clock running fast or slow); beyond the hard limit
// the gap is filled with silence or the overlap cut.
constexpr qint64 kSoftCorrectionMilliseconds = 3;
constexpr qint64 kHardCorrectionMilliseconds = 15;
constexpr int kCompensationSeconds = 4;
// A gap up to this long (a stalled device, a dropout) is filled with silence, so the sound plays
// on without a break. A longer one (a pause, a long mute) is left to the time stamps: the sound
// resumes where its stamps say, as the picture does, and the gap costs neither time nor memory.
constexpr qint64 kMaxSilenceFillMilliseconds = 1000;
// Silence is written in pieces of this many samples, so no gap needs a buffer of its own size.
constexpr int kSilencePieceSamples = 4096;
// One sample of a movie track lasts at most 2^31 ticks (6.6 hours of 90 kHz video). A longer
// gap is bridged by a repeated picture or a frame of silence this often.
constexpr qint64 kMaxGapSeconds = 3600;
// Fragments close at every key frame and at least this often, so a movie cut short loses at
// most about this much.
constexpr const char* kMaxFragmentMicroseconds = "1000000";


void quietFFmpegLogOnce() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

QString qs(const char* text) {
    return QString::fromUtf8(text ? text : "");
}

// An encoder that failed while encoding: a malfunction.
WriterError encoderError(int averror, const QString& context) {
    const QString text = context + QStringLiteral(": ") + FFmpegUtil::errorText(averror);
    return WriterError::make(WriterError::writerDomain, averror, text)
        .withUnderlying(
            WriterError::make(WriterError::encoderDomain, averror, FFmpegUtil::errorText(averror)));
}

// An encoder that could not be set up; the next rung may have one that can.
WriterError encoderSetupError(int averror, const QString& context)
{
    const QString text = context + QStringLiteral(": ") + FFmpegUtil::errorText(averror);
    return WriterError::make(WriterError::writerDomain, averror, text)
        .withUnderlying(
            WriterError::make(WriterError::encoderSetupDomain, averror, FFmpegUtil::errorText(averror)));
}

WriterError writerError(int averror, const QString& context) {
    return FFmpegUtil::writerError(WriterError::writerDomain, averror, context);
}

WriterError setupError(const QString& description) {
    return WriterError::make(WriterError::writerDomain, AVERROR(EINVAL), description);
}

AVDictionary* toDictionary(const QMap<QString, QString>& options) {
    AVDictionary* dict = nullptr;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        av_dict_set(&dict, it.key().toUtf8().constData(), it.value().toUtf8().constData(), 0);
    }
    return dict;
}

AVPixelFormat sourcePixelFormat(const QImage& image) {
    // Qt's 32-bit formats are native-endian 0xAARRGGBB words: B, G, R, A bytes on x86.
    return image.format() == QImage::Format_RGB32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGRA;
}

// Sample buffers of the encoder's format, freed with their owner.
struct SamplePlanes {
    uint8_t** planes = nullptr;

    SamplePlanes(const AVCodecContext* codec, int samples)
    {
        if (av_samples_alloc_array_and_samples(&planes, nullptr, codec->ch_layout.nb_channels, samples,
                                               codec->sample_fmt, 0) < 0) {
            planes = nullptr;
        }
    }
    ~SamplePlanes()
    {
        if (planes) {
            av_freep(&planes[0]);
            av_freep(&planes);
        }
    }
    SamplePlanes(const SamplePlanes&) = delete;
    SamplePlanes& operator=(const SamplePlanes&) = delete;
};

WriterError noAudioMemory()
{
    return WriterError::make(WriterError::writerDomain, AVERROR(ENOMEM),
                             QStringLiteral("no memory for the sound"));
}

} // namespace

struct FFmpegMovieWriter::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    AVBufferRef* hwDevice = nullptr;
    AVPixelFormat softwarePixelFormat = AV_PIX_FMT_NONE;
    QString videoEncoderName;
    SwsContext* scaler = nullptr;
    AVFrame* softwareFrame = nullptr;
    qint64 lastVideoPts = AV_NOPTS_VALUE;
    qint64 nominalFrameTicks = 0;
    // The picture last converted into softwareFrame: a repeated picture is not converted again,
    // and of a new one only the rows that changed.
    qint64 convertedImageKey = 0;
    QImage convertedImage;

    AVCodecContext* audio = nullptr;
    AVStream* audioStream = nullptr;
    AVAudioFifo* fifo = nullptr;
    SwrContext* resampler = nullptr;
    std::optional<AudioFormat> resamplerSource;
    // Position (in samples from the session start) of the next sample the FIFO will receive,
    // and of the next sample handed to the encoder.
    std::optional<qint64> nextAudioSample;
    qint64 encodedAudioSamples = 0;
    int audioFrameSize = 1024;
    // Silence of the encoder's format, made at the first gap.
    std::unique_ptr<SamplePlanes> silence;

    std::optional<MediaTime> sessionStart;
    bool headerWritten = false;
    // A crash before the first fragment leaves only the header: that one is cut as soon as it
    // holds a picture, later ones after about a second.
    bool firstFragmentWritten = false;

    // Encodes the picture in softwareFrame, shown from ticks on.
    std::optional<WriterError> encodeVideo(qint64 ticks);
    std::optional<WriterError> writeFirstFragment();
    std::optional<WriterError> encodeAudio(bool includePartial);
    // Appends that much silence and encodes what fills whole frames.
    std::optional<WriterError> writeSilence(qint64 samples);
    // Closes the sound before a long gap and moves the track on to position.
    std::optional<WriterError> jumpAudioTo(qint64 position);
    // Moves the last samples the resampler's filter still holds into the FIFO.
    std::optional<WriterError> drainResampler();

    ~Impl() {
        sws_freeContext(scaler);
        av_frame_free(&softwareFrame);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_buffer_unref(&hwDevice);
        if (fifo) {
            av_audio_fifo_free(fifo);
        }
        swr_free(&resampler);
        if (format) {
            if (format->pb) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }
};

FFmpegMovieWriter::FFmpegMovieWriter(QString path, MovieWriterSettings settings)
    : m_path(std::move(path))
    , m_settings(std::move(settings))
    , d(std::make_unique<Impl>()) {
    quietFFmpegLogOnce();
}

FFmpegMovieWriter::~FFmpegMovieWriter() {
    if (m_status == Status::writing) {
        cancelWriting();
    }
}

MovieWriter::Factory FFmpegMovieWriter::factory() {
    return [](const QString& path, const MovieWriterSettings& settings) -> std::unique_ptr<MovieWriter> {
        return std::make_unique<FFmpegMovieWriter>(path, settings);
    };
}

QString FFmpegMovieWriter::videoEncoderName() const {
    return d->videoEncoderName;
}

bool FFmpegMovieWriter::fail(WriterError error) {
    m_error = std::move(error);
    m_status = Status::failed;
    return false;
}

bool FFmpegMovieWriter::hasAudioInput() const {
    return d->audio != nullptr;
}

bool FFmpegMovieWriter::isReadyForMoreMediaData() const {
    return m_status == Status::writing;
}

namespace {

// Opens one video encoder choice; on failure the returned error says why.
std::optional<WriterError> openVideoEncoder(const VideoEncoderSettings& settings,
                                            const VideoEncoderChoice& choice, bool globalHeader,
                                            AVCodecContext** out, AVBufferRef** hwDeviceOut,
                                            AVPixelFormat* softwareFormatOut) {
    const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder.toUtf8().constData());
    if (!codec) {
        return encoderSetupError(AVERROR_ENCODER_NOT_FOUND, QStringLiteral("no encoder ") + choice.encoder);
    }
    AVBufferRef* hwDevice = nullptr;
    if (choice.hardware) {
        const int status = av_hwdevice_ctx_create(&hwDevice, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
        if (status < 0) {
            return encoderSetupError(status, WriterError::missingHardwareDevicePrefix + choice.encoder);
        }
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) {
        av_buffer_unref(&hwDevice);
        return encoderSetupError(AVERROR(ENOMEM), QStringLiteral("no memory for ") + choice.encoder);
    }
    context->width = settings.width;
    context->height = settings.height;
    context->time_base = kVideoTimeBase;
    context->framerate = AVRational{std::max(settings.fps, 1), 1};
    // Screen content is sRGB; tagging BT.709 keeps players from guessing BT.601 colours.
    context->colorspace = AVCOL_SPC_BT709;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    if (globalHeader) {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVPixelFormat softwareFormat = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    if (choice.hardware) {
        softwareFormat = AV_PIX_FMT_NV12;
        AVBufferRef* frames = av_hwframe_ctx_alloc(hwDevice);
        if (!frames) {
            avcodec_free_context(&context);
            av_buffer_unref(&hwDevice);
            return encoderSetupError(AVERROR(ENOMEM), QStringLiteral("VAAPI surfaces for ") + choice.encoder);
        }
        auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
        framesContext->format = AV_PIX_FMT_VAAPI;
        framesContext->sw_format = softwareFormat;
        framesContext->width = settings.width;
        framesContext->height = settings.height;
        framesContext->initial_pool_size = 16;
        const int status = av_hwframe_ctx_init(frames);
        if (status < 0) {
            av_buffer_unref(&frames);
            avcodec_free_context(&context);
            av_buffer_unref(&hwDevice);
            return encoderSetupError(status, QStringLiteral("VAAPI surfaces for ") + choice.encoder);
        }
        context->hw_frames_ctx = frames;
        context->pix_fmt = AV_PIX_FMT_VAAPI;
    } else {
        context->pix_fmt = softwareFormat;
    }
    AVDictionary* options = toDictionary(choice.options);
    const int status = avcodec_open2(context, codec, &options);
    // An option the encoder did not take would silently change what the rung means.
    const AVDictionaryEntry* refused = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    const QString refusedName = refused ? qs(refused->key) : QString();
    av_dict_free(&options);
    if (status < 0 || refused) {
        avcodec_free_context(&context);
        av_buffer_unref(&hwDevice);
        return status < 0 ? encoderSetupError(status, QStringLiteral("could not open ") + choice.encoder)
                          : encoderSetupError(
                                AVERROR_OPTION_NOT_FOUND,
                                QStringLiteral("%1 refused the option %2").arg(choice.encoder, refusedName));
    }
    *out = context;
    *hwDeviceOut = hwDevice;
    *softwareFormatOut = softwareFormat;
    return std::nullopt;
}

} // namespace

bool FFmpegMovieWriter::startWriting() {
    if (m_status != Status::unknown) {
        return m_status == Status::writing;
    }
    const QString muxer =
        m_settings.container == QStringLiteral("mov") ? QStringLiteral("mov") : QStringLiteral("mp4");
    const QByteArray path = m_path.toUtf8();
    int status =
        avformat_alloc_output_context2(&d->format, nullptr, muxer.toUtf8().constData(), path.constData());
    if (status < 0 || !d->format) {
        return fail(writerError(status, QStringLiteral("no %1 muxer").arg(muxer)));
    }
    const bool globalHeader = d->format->oformat->flags & AVFMT_GLOBALHEADER;

    const VideoEncoderSettings& video = m_settings.video;
    // 4:2:0 and 4:2:2 encoders need even sizes: an odd last column or row is left out.
    const int width = std::max(2, video.width & ~1);
    const int height = std::max(2, video.height & ~1);
    VideoEncoderSettings even = video;
    even.width = width;
    even.height = height;
    if (video.encoders.isEmpty()) {
        return fail(setupError(QStringLiteral("no video encoder configured")));
    }
    std::optional<WriterError> lastError;
    for (const VideoEncoderChoice& choice : video.encoders) {
        lastError =
            openVideoEncoder(even, choice, globalHeader, &d->video, &d->hwDevice, &d->softwarePixelFormat);
        if (!lastError) {
            d->videoEncoderName = choice.encoder;
            break;
        }
    }
    if (lastError) {
        return fail(*lastError);
    }
    d->nominalFrameTicks = std::max<qint64>(1, kVideoTimeBase.den / std::max(video.fps, 1));
    d->videoStream = avformat_new_stream(d->format, nullptr);
    if (!d->videoStream || avcodec_parameters_from_context(d->videoStream->codecpar, d->video) < 0) {
        return fail(writerError(AVERROR(ENOMEM), QStringLiteral("no memory for the video stream")));
    }
    d->videoStream->time_base = kVideoTimeBase;
    d->videoStream->avg_frame_rate = d->video->framerate;
    if (video.codecTag.size() == 4) {
        const QByteArray tag = video.codecTag.toLatin1();
        d->videoStream->codecpar->codec_tag = MKTAG(tag[0], tag[1], tag[2], tag[3]);
    }

    const AVCodec* audioCodec =
        m_settings.audio ? avcodec_find_encoder_by_name(m_settings.audio->encoder.toUtf8().constData())
                         : nullptr;
    if (m_settings.audio) {
        const AudioEncoderSettings& audio = *m_settings.audio;
        d->audio = audioCodec ? avcodec_alloc_context3(audioCodec) : nullptr;
        if (d->audio) {
            d->audio->sample_rate = audio.sampleRate;
            av_channel_layout_default(&d->audio->ch_layout, audio.channels);
            d->audio->sample_fmt = audioCodec->sample_fmts ? audioCodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
            d->audio->bit_rate = audio.bitrate;
            d->audio->time_base = AVRational{1, audio.sampleRate};
            if (globalHeader) {
                d->audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            }
            status = avcodec_open2(d->audio, audioCodec, nullptr);
        } else {
            status = AVERROR_ENCODER_NOT_FOUND;
        }
        if (status < 0) {
            // A movie without sound beats no movie: the writer goes on without an audio input.
            PlatformLog::warn(QStringLiteral("movie writer: no audio track, %1 could not be set up: %2")
                                  .arg(audio.encoder, FFmpegUtil::errorText(status)));
            avcodec_free_context(&d->audio);
        }
    }
    if (d->audio) {
        const AudioEncoderSettings& audio = *m_settings.audio;
        // PCM encoders take any frame size; AAC's is fixed at 1024 samples, which the FIFO cuts.
        d->audioFrameSize = d->audio->frame_size > 0 ? d->audio->frame_size : 1024;
        d->fifo = av_audio_fifo_alloc(d->audio->sample_fmt, audio.channels, d->audioFrameSize * 4);
        d->audioStream = avformat_new_stream(d->format, nullptr);
        if (!d->fifo || !d->audioStream ||
            avcodec_parameters_from_context(d->audioStream->codecpar, d->audio) < 0) {
            return fail(writerError(AVERROR(ENOMEM), QStringLiteral("no memory for the audio stream")));
        }
        d->audioStream->time_base = d->audio->time_base;
    }

    status = avio_open(&d->format->pb, path.constData(), AVIO_FLAG_WRITE);
    if (status < 0) {
        return fail(writerError(status, QStringLiteral("could not create the movie file")));
    }
    // Fragmented output: the index is written with every fragment instead of once at the end,
    // so a movie whose writer dies still plays up to its last complete fragment.
    AVDictionary* muxerOptions = nullptr;
    av_dict_set(&muxerOptions, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&muxerOptions, "frag_duration", kMaxFragmentMicroseconds, 0);
    d->format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    status = avformat_write_header(d->format, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (status < 0) {
        return fail(writerError(status, QStringLiteral("could not write the movie header")));
    }
    d->headerWritten = true;
    m_status = Status::writing;
    return true;
}

void FFmpegMovieWriter::startSession(MediaTime sourceTime) {
    if (!d->sessionStart) {
        d->sessionStart = sourceTime;
    }
}

namespace {

// Hands every packet the encoder has ready to the muxer, counting them in *handed when given.
std::optional<WriterError> drainEncoder(AVFormatContext* format, AVCodecContext* codec, AVStream* stream,
                                        qint64 defaultDuration, int* handed = nullptr)
{
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        return writerError(AVERROR(ENOMEM), QStringLiteral("no memory for a packet"));
    }
    std::optional<WriterError> error;
    while (true) {
        const int status = avcodec_receive_packet(codec, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            break;
        }
        if (status < 0) {
            error = encoderError(status, QStringLiteral("encoder %1 failed").arg(qs(codec->codec->name)));
            break;
        }
        if (packet->duration <= 0) {
            packet->duration = defaultDuration;
        }
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int written = av_interleaved_write_frame(format, packet);
        if (written < 0) {
            error = writerError(written, QStringLiteral("could not write to the movie file"));
            break;
        }
        if (handed) {
            ++*handed;
        }
    }
    av_packet_free(&packet);
    return error;
}

} // namespace

bool FFmpegMovieWriter::appendVideo(const QImage& frame, MediaTime pts) {
    if (m_status != Status::writing || !d->sessionStart || frame.isNull() || !pts.isValid() ||
        pts < *d->sessionStart) {
        return false;
    }
    qint64 ticks = pts.rescaled(kVideoTimeBase.den) - d->sessionStart->rescaled(kVideoTimeBase.den);
    // Two capture times inside one tick still need distinct, rising stamps.
    if (d->lastVideoPts != AV_NOPTS_VALUE && ticks <= d->lastVideoPts) {
        ticks = d->lastVideoPts + 1;
    }
    // A picture may be shown at most as long as the container can say: over a gap of many hours
    // (a long pause) the last one is shown again every hour.
    const qint64 maxGap = qint64(kVideoTimeBase.den) * kMaxGapSeconds;
    while (d->lastVideoPts != AV_NOPTS_VALUE && d->softwareFrame && ticks - d->lastVideoPts > maxGap) {
        if (std::optional<WriterError> error = d->encodeVideo(d->lastVideoPts + maxGap)) {
            return fail(*error);
        }
    }
    QImage source = frame;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32 &&
        source.format() != QImage::Format_ARGB32_Premultiplied) {
        source = source.convertToFormat(QImage::Format_RGB32);
    }
    const int width = d->video->width;
    const int height = d->video->height;
    // A frame one pixel larger than the (even) encoder size is cropped, not scaled: scaling a
    // whole frame to drop one column would cost more than the encoding.
    const bool crop = (source.width() == width || source.width() == width + 1) &&
                      (source.height() == height || source.height() == height + 1);
    const int sourceWidth = crop ? width : source.width();
    const int sourceHeight = crop ? height : source.height();
    if (!d->softwareFrame) {
        d->softwareFrame = av_frame_alloc();
        if (!d->softwareFrame) {
            return fail(setupError(QStringLiteral("no memory for a video frame")));
        }
        d->softwareFrame->format = d->softwarePixelFormat;
        d->softwareFrame->width = width;
        d->softwareFrame->height = height;
        if (av_frame_get_buffer(d->softwareFrame, 0) < 0) {
            return fail(setupError(QStringLiteral("no memory for a video frame")));
        }
    }
    // The encoder may still hold the previous frame's buffer (lookahead, threads); making it
    // writable copies what it holds, so a repeated picture can skip the conversion.
    if (av_frame_make_writable(d->softwareFrame) < 0) {
        return fail(setupError(QStringLiteral("no memory for a video frame")));
    }
    const bool alreadyConverted = d->convertedImageKey != 0 && d->convertedImageKey == frame.cacheKey();
    d->convertedImageKey = frame.cacheKey();
    if (alreadyConverted) {
        // The idle screen's repeats cost the encoder only.
    } else if (crop && d->softwarePixelFormat == AV_PIX_FMT_YUV420P) {
        const QImage& previous = d->convertedImage;
        if (previous.width() >= width && previous.height() >= height &&
            previous.format() == source.format()) {
            PixelConversion::bgrxToI420Changed(source.constBits(), int(source.bytesPerLine()),
                                               previous.constBits(), int(previous.bytesPerLine()), width,
                                               height, d->softwareFrame->data, d->softwareFrame->linesize);
        } else {
            PixelConversion::bgrxToI420(source.constBits(), int(source.bytesPerLine()), width, height,
                                        d->softwareFrame->data, d->softwareFrame->linesize);
        }
        d->convertedImage = source;
    } else {
        d->convertedImage = QImage();
        d->scaler =
            sws_getCachedContext(d->scaler, sourceWidth, sourceHeight, sourcePixelFormat(source), width,
                                 height, d->softwarePixelFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!d->scaler) {
            return fail(setupError(QStringLiteral("no colour converter for the frame size")));
        }
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(d->scaler, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        const uint8_t* sourcePlanes[1] = {source.constBits()};
        const int sourceStrides[1] = {int(source.bytesPerLine())};
        sws_scale(d->scaler, sourcePlanes, sourceStrides, 0, sourceHeight, d->softwareFrame->data,
                  d->softwareFrame->linesize);
    }

    if (std::optional<WriterError> error = d->encodeVideo(ticks)) {
        return fail(*error);
    }
    return true;
}

std::optional<WriterError> FFmpegMovieWriter::Impl::encodeVideo(qint64 ticks)
{
    lastVideoPts = ticks;
    AVFrame* toEncode = softwareFrame;
    AVFrame* hardwareFrame = nullptr;
    if (video->hw_frames_ctx) {
        hardwareFrame = av_frame_alloc();
        int status = hardwareFrame ? 0 : AVERROR(ENOMEM);
        if (status >= 0) {
            status = av_hwframe_get_buffer(video->hw_frames_ctx, hardwareFrame, 0);
        }
        if (status >= 0) {
            status = av_hwframe_transfer_data(hardwareFrame, softwareFrame, 0);
        }
        if (status < 0) {
            av_frame_free(&hardwareFrame);
            return encoderError(status, QStringLiteral("could not upload a frame to the GPU"));
        }
        toEncode = hardwareFrame;
    }
    toEncode->pts = ticks;
    const int status = avcodec_send_frame(video, toEncode);
    av_frame_free(&hardwareFrame);
    if (status < 0) {
        return encoderError(status, QStringLiteral("encoder %1 refused a frame").arg(videoEncoderName));
    }
    int handed = 0;
    if (std::optional<WriterError> error =
            drainEncoder(format, video, videoStream, nominalFrameTicks, &handed)) {
        return error;
    }
    if (handed > 0 && !firstFragmentWritten) {
        return writeFirstFragment();
    }
    return std::nullopt;
}

std::optional<WriterError> FFmpegMovieWriter::Impl::writeFirstFragment()
{
    firstFragmentWritten = true;
    // The packets the interleaver holds back while it waits for sound go out first (each track
    // of a fragment keeps its samples apart, so nothing needs them interleaved), then the
    // fragment is cut.
    int status = av_interleaved_write_frame(format, nullptr);
    if (status >= 0) {
        status = av_write_frame(format, nullptr);
    }
    if (status < 0) {
        return writerError(status, QStringLiteral("could not write to the movie file"));
    }
    return std::nullopt;
}

namespace {

std::optional<WriterError> encodeAudioFrames(AVFormatContext* format, AVCodecContext* codec, AVStream* stream,
                                             AVAudioFifo* fifo, int frameSize, qint64& encodedSamples,
                                             bool includePartial) {
    while (av_audio_fifo_size(fifo) >= frameSize || (includePartial && av_audio_fifo_size(fifo) > 0)) {
        const int samples = std::min(av_audio_fifo_size(fifo), frameSize);
        AVFrame* frame = av_frame_alloc();
        if (!frame) {
            return setupError(QStringLiteral("no memory for an audio frame"));
        }
        frame->nb_samples = samples;
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 ||
            av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return setupError(QStringLiteral("no memory for an audio frame"));
        }
        av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), samples);
        frame->pts = encodedSamples;
        encodedSamples += samples;
        const int status = avcodec_send_frame(codec, frame);
        av_frame_free(&frame);
        if (status < 0) {
            return encoderError(
                status, QStringLiteral("audio encoder %1 refused samples").arg(qs(codec->codec->name)));
        }
        if (std::optional<WriterError> error = drainEncoder(format, codec, stream, samples)) {
            return error;
        }
    }
    return std::nullopt;
}

// Appends frames of the encoder's sample format to the FIFO, skipping the first `skip`; false
// when the FIFO could not grow.
bool writeToFifo(AVAudioFifo* fifo, AVCodecContext* codec, uint8_t** planes, int frames, int skip)
{
    if (frames <= skip) {
        return true;
    }
    const bool planar = av_sample_fmt_is_planar(codec->sample_fmt);
    const int planeCount = planar ? codec->ch_layout.nb_channels : 1;
    const int bytesPerFrame =
        av_get_bytes_per_sample(codec->sample_fmt) * (planar ? 1 : codec->ch_layout.nb_channels);
    uint8_t* shifted[AV_NUM_DATA_POINTERS] = {};
    for (int i = 0; i < planeCount && i < AV_NUM_DATA_POINTERS; ++i) {
        shifted[i] = planes[i] + qsizetype(skip) * bytesPerFrame;
    }
    return av_audio_fifo_write(fifo, reinterpret_cast<void**>(shifted), frames - skip) == frames - skip;
}

} // namespace

std::optional<WriterError> FFmpegMovieWriter::Impl::encodeAudio(bool includePartial)
{
    return encodeAudioFrames(format, audio, audioStream, fifo, audioFrameSize, encodedAudioSamples,
                             includePartial);
}

std::optional<WriterError> FFmpegMovieWriter::Impl::writeSilence(qint64 samples)
{
    if (!silence) {
        silence = std::make_unique<SamplePlanes>(audio, kSilencePieceSamples);
        if (!silence->planes) {
            silence.reset();
            return noAudioMemory();
        }
        av_samples_set_silence(silence->planes, 0, kSilencePieceSamples, audio->ch_layout.nb_channels,
                               audio->sample_fmt);
    }
    while (samples > 0) {
        const int piece = int(std::min<qint64>(samples, kSilencePieceSamples));
        if (!writeToFifo(fifo, audio, silence->planes, piece, 0)) {
            return noAudioMemory();
        }
        samples -= piece;
        if (std::optional<WriterError> error = encodeAudio(false)) {
            return error;
        }
    }
    return std::nullopt;
}

std::optional<WriterError> FFmpegMovieWriter::Impl::drainResampler()
{
    if (!resampler) {
        return std::nullopt;
    }
    constexpr int capacity = 256;
    SamplePlanes tail(audio, capacity);
    if (!tail.planes) {
        return noAudioMemory();
    }
    const int flushed = swr_convert(resampler, tail.planes, capacity, nullptr, 0);
    if (flushed > 0 && !writeToFifo(fifo, audio, tail.planes, flushed, 0)) {
        return noAudioMemory();
    }
    return std::nullopt;
}

std::optional<WriterError> FFmpegMovieWriter::Impl::jumpAudioTo(qint64 position)
{
    // What the resampler still holds belongs before the gap. Its history goes with it: the sound
    // after the gap starts afresh.
    if (resampler) {
        if (std::optional<WriterError> error = drainResampler()) {
            return error;
        }
        const int status = swr_init(resampler);
        if (status < 0) {
            return writerError(status, QStringLiteral("audio conversion failed"));
        }
    }
    // The last frame before the gap is completed with silence, so the encoder's frames stay whole.
    const int partial = av_audio_fifo_size(fifo) % audioFrameSize;
    if (std::optional<WriterError> error = writeSilence(partial > 0 ? audioFrameSize - partial : 0)) {
        return error;
    }
    if (std::optional<WriterError> error = encodeAudio(false)) {
        return error;
    }
    // No sample may outlast what the container can say: a gap of many hours keeps a frame of
    // silence every hour.
    const qint64 maxGap = qint64(audio->sample_rate) * kMaxGapSeconds;
    while (position - encodedAudioSamples > maxGap) {
        encodedAudioSamples += maxGap - audioFrameSize;
        if (std::optional<WriterError> error = writeSilence(audioFrameSize)) {
            return error;
        }
    }
    encodedAudioSamples = std::max(encodedAudioSamples, position);
    nextAudioSample = encodedAudioSamples;
    return std::nullopt;
}

bool FFmpegMovieWriter::appendAudio(const AudioSampleBuffer& buffer) {
    if (m_status != Status::writing || !d->audio || !d->sessionStart || !buffer.isUsable() ||
        !buffer.pts.isValid() || buffer.pts < *d->sessionStart) {
        return false;
    }
    if (!d->resampler || d->resamplerSource != buffer.format) {
        swr_free(&d->resampler);
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, buffer.format.channels);
        int status = swr_alloc_set_opts2(
            &d->resampler, &d->audio->ch_layout, d->audio->sample_fmt, d->audio->sample_rate, &inLayout,
            FFmpegUtil::sampleFormat(buffer.format), buffer.format.sampleRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        // Always resampling, even at equal rates, so a drifting clock can be corrected smoothly.
        if (status >= 0) {
            status = av_opt_set_int(d->resampler, "swr_flags", SWR_FLAG_RESAMPLE, 0);
        }
        if (status < 0 || swr_init(d->resampler) < 0) {
            swr_free(&d->resampler);
            return fail(
                writerError(status < 0 ? status : AVERROR(EINVAL),
                            QStringLiteral("no audio converter from ") + buffer.format.description()));
        }
        d->resamplerSource = buffer.format;
    }

    // The audio track starts with the session; the FIFO's end (plus what the resampler still
    // holds) sits at nextAudioSample on that time line. The buffer belongs at position.
    const int rate = d->audio->sample_rate;
    const qint64 position = buffer.pts.rescaled(rate) - d->sessionStart->rescaled(rate);
    if (!d->nextAudioSample) {
        d->nextAudioSample = 0;
    }
    const qint64 drift = position - (*d->nextAudioSample + swr_get_delay(d->resampler, rate));
    const qint64 soft = rate * kSoftCorrectionMilliseconds / 1000;
    const qint64 hard = rate * kHardCorrectionMilliseconds / 1000;
    int skip = 0;
    if (drift > rate * kMaxSilenceFillMilliseconds / 1000) {
        if (std::optional<WriterError> error = d->jumpAudioTo(position)) {
            return fail(*error);
        }
    } else if (drift > hard) {
        swr_set_compensation(d->resampler, 0, 0);
        if (std::optional<WriterError> error = d->writeSilence(drift)) {
            return fail(*error);
        }
        *d->nextAudioSample += drift;
    } else if (drift < -hard) {
        swr_set_compensation(d->resampler, 0, 0);
        skip = int(std::min<qint64>(-drift, INT_MAX));
    } else if (std::abs(drift) > soft) {
        // Positive: too few samples so far, play the next seconds a little slower.
        swr_set_compensation(d->resampler, int(drift), rate * kCompensationSeconds);
    } else {
        swr_set_compensation(d->resampler, 0, 0);
    }

    const int inPlanes = buffer.format.interleaved ? 1 : buffer.format.channels;
    const uint8_t* inData[8] = {};
    for (int i = 0; i < inPlanes && i < 8; ++i) {
        inData[i] = reinterpret_cast<const uint8_t*>(buffer.plane(i));
    }
    const int capacity = int(swr_get_out_samples(d->resampler, int(buffer.frameCount))) + 64;
    SamplePlanes out(d->audio, capacity);
    if (!out.planes) {
        return fail(noAudioMemory());
    }
    const int converted = swr_convert(d->resampler, out.planes, capacity, inData, int(buffer.frameCount));
    if (converted < 0) {
        return fail(writerError(converted, QStringLiteral("audio conversion failed")));
    }
    // An overlap longer than the buffer drops it whole; the rest waits for the next one.
    if (!writeToFifo(d->fifo, d->audio, out.planes, converted, skip)) {
        return fail(noAudioMemory());
    }
    *d->nextAudioSample += std::max(0, converted - skip);
    if (std::optional<WriterError> error = d->encodeAudio(false)) {
        return fail(*error);
    }
    return true;
}

bool FFmpegMovieWriter::finishWriting() {
    if (m_status != Status::writing) {
        return m_status == Status::completed;
    }
    std::optional<WriterError> error;
    if (d->audio) {
        error = d->drainResampler();
        if (!error) {
            error = d->encodeAudio(true);
        }
        if (!error) {
            avcodec_send_frame(d->audio, nullptr);
            error = drainEncoder(d->format, d->audio, d->audioStream, d->audioFrameSize);
        }
    }
    if (!error) {
        avcodec_send_frame(d->video, nullptr);
        error = drainEncoder(d->format, d->video, d->videoStream, d->nominalFrameTicks);
    }
    if (!error) {
        const int status = av_write_trailer(d->format);
        if (status < 0) {
            error = writerError(status, QStringLiteral("could not finish the movie file"));
        }
    }
    int closed = avio_closep(&d->format->pb);
    if (!error && closed < 0) {
        error = writerError(closed, QStringLiteral("could not close the movie file"));
    }
    if (error) {
        return fail(*error);
    }
    m_status = Status::completed;
    return true;
}

void FFmpegMovieWriter::cancelWriting() {
    if (m_status == Status::completed || m_status == Status::cancelled) {
        return;
    }
    if (d->format && d->format->pb) {
        avio_closep(&d->format->pb);
    }
    m_status = Status::cancelled;
}
