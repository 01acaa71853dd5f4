/*
 * Builds the recording bar's widget: a fixed 540×56 row holding the dot, elapsed time, byte count,
 * audio pills and meters, Pause/Resume and Stop, plus two banner capsules parented to the view
 * itself and hung below the row. Clicks go straight to the view model's slots. Both the model's
 * changed and micDeniedBannerChanged signals run refresh, which rereads every figure from the
 * model and shows at most one banner. When the visible banner changes, shapeChanged lets a
 * listener refit the window to sizeHint and shape. paintEvent draws only the bar's background; the
 * banners draw themselves from their style sheets.
 */
#include "Views/RecordingControlBarView.h"

#include "Platform/SymbolImage.h"
#include "Utilities/ByteCountText.h"
#include "Views/AudioPillButton.h"
#include "Views/ControlBarViewModel.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/VUMeter.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

namespace {

// Shared by paintEvent and shape, so the window's region matches the drawn outline.
constexpr int cornerRadius = 14;
constexpr int dotSize = 10;
// A floor for the time and size labels, so short texts such as "00:05" still take 56 points in the
// row.
constexpr int minimumFigureWidth = 56;
constexpr int bannerFadeMs = 200;

// The text colour goes through the palette's WindowText role rather than a style sheet.
QLabel* figureLabel(const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setMinimumWidth(minimumFigureWidth);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The fill is any CSS colour text put in for %1. The button never takes focus, so clicking the bar
// leaves the keyboard focus where it was.
QToolButton* barButton(const QString& fill, const QString& toolTip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setFixedSize(28, 24);
    button->setIconSize(QSize(13, 13));
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 6px; }"
                                         "QToolButton:pressed { background: rgba(255, 255, 255, 60); }")
                              .arg(fill));
    return button;
}

// The type picks which widget class the rule applies to; %1 is left open for the caller to fill
// with the corner radius.
QString bannerStyle(const QString& type)
{
    return type + QStringLiteral(" { background: rgba(0, 0, 0, 179); color: white; border: none;"
                                 " border-radius: %1px; padding: 4px 10px; }");
}

// The caption font of the banners, a little smaller than the bar's labels.
QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(11);
    return font;
}

} // namespace

RecordingControlBarView::RecordingControlBarView(ControlBarViewModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    // Leaves the corners outside the rounded bar and the banner strip unfilled.
    setAttribute(Qt::WA_TranslucentBackground);
    // The view has no layout of its own: the row is pinned to the bar's rectangle, leaving the
    // strip below free for banners placed by hand.
    auto* row = new QWidget(this);
    row->setGeometry(0, 0, barWidth, barHeight);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);

    // Drawn at twice its size and marked with ratio 2, so it still covers 10×10 points but stays
    // sharp on dense screens.
    QPixmap dot(dotSize * 2, dotSize * 2);
    dot.fill(Qt::transparent);
    {
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent());
        painter.drawEllipse(dot.rect());
    }
    dot.setDevicePixelRatio(2.0);
    m_dot = new QLabel(row);
    m_dot->setFixedSize(dotSize, dotSize);
    m_dot->setPixmap(dot);
    // Lets refresh dim the dot while paused.
    m_dotOpacity = new QGraphicsOpacityEffect(m_dot);
    m_dot->setGraphicsEffect(m_dotOpacity);
    layout->addWidget(m_dot);

    // A fixed-pitch font keeps every digit the same width as the time ticks.
    QFont elapsedFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    elapsedFont.setPixelSize(13);
    elapsedFont.setWeight(QFont::DemiBold);
    m_elapsed = figureLabel(elapsedFont, Qt::white, row);
    layout->addWidget(m_elapsed);
    QFont bytesFont = font();
    bytesFont.setPixelSize(11);
    bytesFont.setWeight(QFont::Medium);
    m_bytes = figureLabel(bytesFont, mutedText(), row);
    layout->addWidget(m_bytes);

    auto* separator = new QWidget(row);
    separator->setFixedSize(1, 18);
    separator->setAutoFillBackground(true);
    QPalette separatorPalette = separator->palette();
    separatorPalette.setColor(QPalette::Window, QColor(255, 255, 255, 31));
    separator->setPalette(separatorPalette);
    layout->addWidget(separator);

    m_systemAudioPill = new AudioPillButton(QStringLiteral("SYS"), row);
    connect(m_systemAudioPill, &QAbstractButton::clicked, &m_model, &ControlBarViewModel::toggleSystemAudio);
    layout->addWidget(m_systemAudioPill);
    m_systemAudioMeter = new VUMeter(row);
    layout->addWidget(m_systemAudioMeter);
    m_micPill = new AudioPillButton(QStringLiteral("MIC"), row);
    connect(m_micPill, &QAbstractButton::clicked, &m_model, &ControlBarViewModel::toggleMic);
    layout->addWidget(m_micPill);
    m_micMeter = new VUMeter(row);
    layout->addWidget(m_micMeter);
    // The stretch pushes Pause and Stop to the right end of the row.
    layout->addStretch(1);
    layout->addSpacing(4);

    m_pauseButton = barButton(QStringLiteral("rgba(255, 255, 255, 20)"), QStringLiteral("Pause"), row);
    connect(m_pauseButton, &QToolButton::clicked, &m_model, &ControlBarViewModel::togglePause);
    layout->addWidget(m_pauseButton);
    const QColor stopFill = accent();
    m_stopButton = barButton(stopFill.name(), QStringLiteral("Stop"), row);
    m_stopButton->setIcon(SymbolImage::bundledIcon(QStringLiteral("stop.fill"), Qt::white, 13));
    connect(m_stopButton, &QToolButton::clicked, &m_model, &ControlBarViewModel::stop);
    layout->addWidget(m_stopButton);

    // Capsules: the radius is half the height that the caption and its margins make.
    const QFont caption = captionFont(font());
    // The style's padding adds 4 above and 4 below the text; for a caption 14 high this gives (14
    // + 8) / 2 = 11.
    const int capsuleRadius = (QFontMetrics(caption).height() + 8) / 2;
    // Both banners are children of the view, not the row, so they can sit in the strip below the
    // bar.
    m_micLostBanner = new QLabel(QString::fromUtf8("Mic disconnected \u2014 recording continues."), this);
    m_micLostBanner->setFont(caption);
    m_micLostBanner->setStyleSheet(bannerStyle(QStringLiteral("QLabel")).arg(capsuleRadius));
    // refresh animates this effect's opacity to fade the banner in.
    m_micLostBanner->setGraphicsEffect(new QGraphicsOpacityEffect(m_micLostBanner));
    placeBanner(m_micLostBanner);
    m_micLostBanner->hide();

    m_micDeniedBanner =
        new QPushButton(QString::fromUtf8("Mic access denied \u2014 open system settings"), this);
    m_micDeniedBanner->setFont(caption);
    m_micDeniedBanner->setFocusPolicy(Qt::NoFocus);
    m_micDeniedBanner->setCursor(Qt::PointingHandCursor);
    m_micDeniedBanner->setStyleSheet(bannerStyle(QStringLiteral("QPushButton")).arg(capsuleRadius));
    placeBanner(m_micDeniedBanner);
    connect(m_micDeniedBanner, &QPushButton::clicked, &m_model, &ControlBarViewModel::openMicSettings);
    m_micDeniedBanner->hide();

    connect(&m_model, &ControlBarViewModel::changed, this, &RecordingControlBarView::refresh);
    connect(&m_model, &ControlBarViewModel::micDeniedBannerChanged, this, &RecordingControlBarView::refresh);
    // The first refresh runs before sizing, so a banner already due is counted in sizeHint.
    refresh();
    resize(sizeHint());
}

QColor RecordingControlBarView::accent()
{
    return QColor::fromRgbF(1.0f, 0.23f, 0.19f);
}

QColor RecordingControlBarView::chrome()
{
    return EditorPalette::chromeBackground();
}

QColor RecordingControlBarView::mutedText()
{
    return EditorPalette::chromeSecondaryText();
}

QString RecordingControlBarView::formattedElapsed(double seconds)
{
    // NaN, infinities and values at or below zero all become 0; the 1e15 cap keeps the conversion
    // within qint64. Example: 3725.9 truncates to 3725, giving hours 1, minutes (3725 % 3600) / 60
    // = 2, seconds 5, so "01:02:05"; 754 gives "12:34".
    const qint64 whole =
        std::isfinite(seconds) && seconds > 0 ? qint64(std::trunc(std::min(seconds, 1e15))) : 0;
    const qint64 minutes = (whole % 3600) / 60;
    const qint64 rest = whole % 60;
    if (whole < 3600) {
        return QString::asprintf("%02lld:%02lld", minutes, rest);
    }
    return QString::asprintf("%02lld:%02lld:%02lld", whole / 3600, minutes, rest);
}

QString RecordingControlBarView::formattedBytes(qint64 bytes)
{
    // Zero and negative counts skip the byte formatter.
    if (bytes <= 0) {
        return QStringLiteral("~0 KB");
    }
    return QLatin1Char('~') + ByteCountText::file(bytes);
}

QSize RecordingControlBarView::sizeHint() const
{
    // The 24-point strip counts only while a banner is visible.
    return QSize(barWidth, banner() ? barHeight + bannerStripHeight : barHeight);
}

QRegion RecordingControlBarView::shape() const
{
    // Paths are flattened to integer polygons because a QRegion holds whole pixels; the banner's
    // radius of half its height gives it round ends.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, barWidth, barHeight), cornerRadius, cornerRadius);
    QRegion region(outline.toFillPolygon().toPolygon());
    if (QWidget* shown = banner()) {
        const QRect capsule = shown->geometry();
        QPainterPath bannerOutline;
        bannerOutline.addRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
        region += QRegion(bannerOutline.toFillPolygon().toPolygon());
    }
    return region;
}

QString RecordingControlBarView::elapsedText() const
{
    return m_elapsed->text();
}

QString RecordingControlBarView::bytesText() const
{
    return m_bytes->text();
}

double RecordingControlBarView::dotOpacity() const
{
    return m_dotOpacity->opacity();
}

QWidget* RecordingControlBarView::banner() const
{
    // The lost-microphone notice is checked first; refresh never leaves both visible.
    if (!m_micLostBanner->isHidden()) {
        return m_micLostBanner;
    }
    if (!m_micDeniedBanner->isHidden()) {
        return m_micDeniedBanner;
    }
    return nullptr;
}

void RecordingControlBarView::placeBanner(QWidget* banner)
{
    banner->adjustSize();
    const QSize size = banner->sizeHint();
    // Centred under the bar with its bottom edge 22 below the bar's bottom. Example: a 200×22
    // banner goes to x = (540 − 200) / 2 = 170, y = 56 + 22 − 22 = 56, ending at 78, inside the
    // strip that ends at 80.
    banner->setGeometry((barWidth - size.width()) / 2, barHeight + bannerDrop - size.height(), size.width(),
                        size.height());
}

void RecordingControlBarView::refresh()
{
    m_elapsed->setText(formattedElapsed(m_model.elapsed()));
    m_bytes->setText(formattedBytes(m_model.bytes()));
    const bool paused = m_model.paused();
    m_dotOpacity->setOpacity(paused ? 0.35 : 1.0);

    m_systemAudioPill->setState(m_model.systemAudioOn(), false);
    m_systemAudioMeter->setLevel(m_model.systemAudioLevel(), m_model.systemAudioOn());
    m_micPill->setState(m_model.micOn(), m_model.micDropped());
    m_micMeter->setLevel(m_model.micLevel(), m_model.micOn());

    // The icon is rebuilt only when the symbol changes; m_pauseSymbol starts empty, so the first
    // refresh always sets it.
    const QString symbol = paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
    if (symbol != m_pauseSymbol) {
        m_pauseSymbol = symbol;
        m_pauseButton->setIcon(SymbolImage::bundledIcon(symbol, Qt::white, 13));
        const QString title = paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
        m_pauseButton->setToolTip(title);
        m_pauseButton->setAccessibleName(title);
    }

    // Kept to tell afterwards whether the visible banner changed.
    QWidget* before = banner();
    const bool micLost = m_model.micDropped();
    // The fade starts only on the hidden-to-shown transition; the animation is owned by the banner
    // and deletes itself when done.
    if (micLost && m_micLostBanner->isHidden()) {
        auto* effect = static_cast<QGraphicsOpacityEffect*>(m_micLostBanner->graphicsEffect());
        auto* fade = new QPropertyAnimation(effect, "opacity", m_micLostBanner);
        fade->setDuration(bannerFadeMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    m_micLostBanner->setVisible(micLost);
    // The lost-microphone notice wins: the settings banner shows only while the microphone is not
    // lost.
    m_micDeniedBanner->setVisible(!micLost && m_model.micDeniedBanner());
    // Emitted only when the banner changes, not on every tick of the model.
    if (banner() != before) {
        Q_EMIT shapeChanged();
    }
}

void RecordingControlBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(0, 0, barWidth, barHeight);
    QPainterPath outline;
    outline.addRoundedRect(bar, cornerRadius, cornerRadius);
    QColor fill = chrome();
    fill.setAlphaF(0.95f);
    painter.fillPath(outline, fill);
    // The edge runs inside the bar: half a point in from its outline.
    QPainterPath edge;
    // The inset and the radius reduced by the same half point keep the 1-point pen entirely inside
    // the fill and concentric with it.
    edge.addRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.setPen(QPen(QColor(255, 255, 255, 31), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge);
}
