/*
 * Maps each rung of the fallback ladder to its video codec, audio codec, container and labels, and
 * walks one ladder down a rung per failure. decide() is the only call that changes state: it moves
 * m_rung to the next rung, or gives up when the failure came too late in the session or no lower
 * rung remains. The static helpers read every property off the rung itself, partly off its numeric
 * order.
 */
#include "Services/WriterLadder.h"

#include <cmath>

WriterLadder::Decision WriterLadder::decide(std::optional<double> failureSecondsIntoSession) {
    // Past the early window the movie already holds seconds the user cares about: a new writer
    // would throw them away, so the recording ends with what is on disk instead.
    if (failureSecondsIntoSession && (!std::isfinite(*failureSecondsIntoSession) ||
                                      !(*failureSecondsIntoSession < m_earlyWindowSeconds))) {
        return Decision::giveUp();
    }
    const std::optional<Rung> lower = next(m_rung);
    if (!lower) {
        return Decision::giveUp();
    }
    m_rung = *lower;
    return Decision::advanceTo(m_rung);
}

std::optional<WriterLadder::Rung> WriterLadder::rungFromRaw(int raw) {
    // Five enumerators, so valid raws are 0 to 4. next() on proResLPCMMOV asks for 5, gets none,
    // and decide() gives up.
    if (raw < 0 || raw > 4) {
        return std::nullopt;
    }
    return static_cast<Rung>(raw);
}

bool WriterLadder::usesSoftwareEncoder(Rung rung) {
    return rung == Rung::softwareH264AACMP4 || rung == Rung::softwareH264LPCMMOV;
}

WriterLadder::FileType WriterLadder::fileType(Rung rung) {
    // Raws 0 and 1 are the two AAC rungs written as MP4; every later rung is a QuickTime movie.
    return raw(rung) <= 1 ? FileType::mpeg4 : FileType::quickTimeMovie;
}

QString WriterLadder::container(Rung rung) {
    return fileType(rung) == FileType::quickTimeMovie ? QStringLiteral("mov") : QStringLiteral("mp4");
}

QString WriterLadder::audioCodec(Rung rung) {
    return rung == Rung::softwareH264LPCMMOV || rung == Rung::proResLPCMMOV ? QStringLiteral("lpcm")
                                                                            : QStringLiteral("aac");
}

WriterLadder::VideoCodec WriterLadder::videoCodec(Rung rung) {
    switch (rung) {
    case Rung::hevcAACMOV:
        return VideoCodec::hevc;
    case Rung::proResLPCMMOV:
        return VideoCodec::proRes422Proxy;
    default:
        return VideoCodec::h264;
    }
}

QString WriterLadder::analyticsValue(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::h264:
        return QStringLiteral("h264");
    case VideoCodec::hevc:
        return QStringLiteral("hevc");
    case VideoCodec::proRes422Proxy:
        return QStringLiteral("prores422proxy");
    }
    return {};
}

std::optional<WriterLadder::Rung> WriterLadder::next(Rung rung) {
    return rungFromRaw(raw(rung) + 1);
}

QString WriterLadder::humanLabel(Rung rung) {
    QString video;
    switch (videoCodec(rung)) {
    case VideoCodec::h264:
        video =
            usesSoftwareEncoder(rung) ? QStringLiteral("software H.264") : QStringLiteral("hardware H.264");
        break;
    case VideoCodec::hevc:
        video = QStringLiteral("HEVC");
        break;
    case VideoCodec::proRes422Proxy:
        video = QStringLiteral("ProRes 422 Proxy");
        break;
    }
    // For example, softwareH264LPCMMOV reads "software H.264 + LPCM in .mov".
    return video + QStringLiteral(" + ") + audioCodec(rung).toUpper() + QStringLiteral(" in .") +
           container(rung);
}
