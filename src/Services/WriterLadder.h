#pragma once

#include <QString>

#include <optional>

// The fallback order of encoder and container configurations a recording is written with.
// The writer starts on the first rung and steps down when a rung cannot be set up or fails
// early in its session.
class WriterLadder {
public:
    enum class Rung {
        hardwareH264AACMP4 = 0,
        softwareH264AACMP4 = 1,
        softwareH264LPCMMOV = 2,
        hevcAACMOV = 3,
        proResLPCMMOV = 4,
    };
    enum class VideoCodec { h264, hevc, proRes422Proxy };
    enum class FileType { mpeg4, quickTimeMovie };

    struct Decision {
        enum class Kind { advance, giveUp };
        Kind kind = Kind::giveUp;
        Rung rung = Rung::hardwareH264AACMP4;

        static Decision advanceTo(Rung next) { return {Kind::advance, next}; }
        static Decision giveUp() { return {}; }
        bool operator==(const Decision& other) const {
            return kind == other.kind && (kind == Kind::giveUp || rung == other.rung);
        }
    };

    static constexpr Rung allRungs[] = {Rung::hardwareH264AACMP4, Rung::softwareH264AACMP4,
                                        Rung::softwareH264LPCMMOV, Rung::hevcAACMOV, Rung::proResLPCMMOV};

    explicit WriterLadder(double earlyWindowSeconds)
        : m_earlyWindowSeconds(earlyWindowSeconds) {}

    double earlyWindowSeconds() const { return m_earlyWindowSeconds; }
    Rung rung() const { return m_rung; }

    // failureSecondsIntoSession: seconds from the writer's first frame to the failed frame;
    // none for a failure while the writer was being set up.
    Decision decide(std::optional<double> failureSecondsIntoSession);

    static std::optional<Rung> rungFromRaw(int raw);
    static int raw(Rung rung) { return static_cast<int>(rung); }
    static bool usesSoftwareEncoder(Rung rung);
    static FileType fileType(Rung rung);
    static QString container(Rung rung);
    static QString audioCodec(Rung rung);
    static VideoCodec videoCodec(Rung rung);
    static QString analyticsValue(VideoCodec codec);
    static std::optional<Rung> next(Rung rung);
    static QString humanLabel(Rung rung);

private:
    double m_earlyWindowSeconds;
    Rung m_rung = Rung::hardwareH264AACMP4;
};
