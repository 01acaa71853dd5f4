/*
 * Assembles the permissions step: a scrolling column with a header, two permission rows and a
 * launch-at-login row, above a footer kept outside the scroll area. The constructor reads
 * PermissionService once for the initial states, then listens to its change signals to update the
 * rows and rebuild the footer. It holds the service in a QPointer, and its handlers and showFooter
 * do nothing once the service is destroyed. Each press is forwarded to a callback in Actions, and
 * an empty callback is skipped. showFooter rebuilds the footer's content from footerFor on every
 * screen-capture or relaunch change.
 */
#include "Onboarding/PermissionsStepView.h"

#include "Onboarding/OnboardingColors.h"
#include "Onboarding/OnboardingLayout.h"
#include "Onboarding/PermissionRow.h"
#include "Onboarding/ProminentButton.h"
#include "Platform/SymbolImage.h"
#include "Services/PermissionService.h"
#include "VeldaneAccount/Internal/PlainLabel.h"
#include "Views/ToggleSwitch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Product name put into several translated texts of this step.
const QString appName = QStringLiteral("Quillshot");

// Every text made here wraps, and is centred unless another alignment is given.
QLabel* stepLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                  QWidget* parent, Qt::Alignment alignment = Qt::AlignHCenter)
{
    QLabel* label = PlainLabel::make(text, pixelSize, weight, color, parent);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    return label;
}

} // namespace

PermissionsStepView::Footer PermissionsStepView::footerFor(bool hasScreenCapturePermission,
                                                           bool needsRelaunch)
{
    // Missing Screen Recording outranks relaunch: without it the footer asks for it even when
    // needsRelaunch is true. Only with the permission does needsRelaunch give Relaunch, and only
    // with neither does it offer Continue, with no helper text.
    if (!hasScreenCapturePermission) {
        return {tr("Grant Screen Recording"),
                tr("Screen Recording is required before %1 can capture.").arg(appName),
                FooterAction::grantScreenRecording};
    }
    if (needsRelaunch) {
        return {tr("Relaunch to Continue"), tr("The system applies Screen Recording after a quick relaunch."),
                FooterAction::relaunch};
    }
    return {tr("Continue"), std::nullopt, FooterAction::continueToDemo};
}

PermissionsStepView::PermissionsStepView(PermissionService& permissions, bool launchAtLogin, Actions actions,
                                         QWidget* parent)
    : QWidget(parent)
    , m_permissions(&permissions)
    , m_actions(std::move(actions))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable content widget with no horizontal scroll bar keeps the column at the viewport's
    // width, so labels wrap and only vertical scrolling remains when the window is short.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Left unfilled so the background behind the scroll area shows through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 8, 32, 16);
    column->setSpacing(18);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(stepLabel(tr("Allow what %1 needs").arg(appName), 22, QFont::Bold,
                                OnboardingColors::primaryText(), content));
    QLabel* subtitle = stepLabel(tr("Grant each when you're ready. Screen Recording powers every capture."),
                                 16, QFont::Normal, OnboardingColors::secondaryText(), content);
    // Width caps keep the subtitle at 440 and the rows at 420; centred() lets each shrink below
    // that on narrow windows while staying in the middle.
    subtitle->setMaximumWidth(440);
    header->addLayout(OnboardingLayout::centred(subtitle));
    column->addLayout(header);

    auto* rows = new QWidget(content);
    rows->setMaximumWidth(420);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(10);
    // The required row starts granted or not from the service's state at build time; its press
    // goes to requestScreenRecording.
    m_screenRow = new PermissionRow(
        tr("Screen Recording"),
        tr("Required for every capture. On X11 there is nothing to allow: it works once the display "
           "answers."),
        true, permissions.hasScreenCapturePermission(), tr("Open system settings"), OnboardingColors::coral(),
        [this] {
            if (m_actions.requestScreenRecording) {
                m_actions.requestScreenRecording();
            }
        },
        rows);
    rowsLayout->addWidget(m_screenRow);
    // Only the granted status counts as granted; any other microphone status shows the Allow
    // action.
    m_microphoneRow = new PermissionRow(
        tr("Microphone"), tr("Optional \u2014 records audio with your screen recordings."), false,
        permissions.micPermissionStatus() == PermissionService::MicPermissionStatus::granted,
        tr("Allow Microphone"), OnboardingColors::coral(),
        [this] {
            if (m_actions.requestMicrophone) {
                m_actions.requestMicrophone();
            }
        },
        rows);
    rowsLayout->addWidget(m_microphoneRow);
    column->addLayout(OnboardingLayout::centred(rows));

    // This also creates m_switch, so it has to run before the switch is set and connected below.
    QWidget* loginRow = buildLaunchAtLoginRow();
    // Reparented so the row is owned by, and destroyed with, the scrolled content.
    loginRow->setParent(content);
    column->addLayout(OnboardingLayout::centred(loginRow));
    column->addStretch();
    scroll->setWidget(content);

    m_footer = new QWidget(this);
    m_footerLayout = new QVBoxLayout(m_footer);
    m_footerLayout->setContentsMargins(20, 20, 20, 20);
    outer->addWidget(m_footer);

    // The initial position is set before the toggled connection, so building the view never
    // reports a change.
    m_switch->setChecked(launchAtLogin);
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
        if (m_actions.launchAtLoginChanged) {
            m_actions.launchAtLoginChanged(on);
        }
    });

    // A screen-capture change updates its row and the footer, a relaunch change only the footer, a
    // microphone change only its row, since footerFor ignores the microphone.
    connect(&permissions, &PermissionService::hasScreenCapturePermissionChanged, this, [this] {
        if (m_permissions) {
            m_screenRow->setGranted(m_permissions->hasScreenCapturePermission());
        }
        showFooter();
    });
    connect(&permissions, &PermissionService::needsRelaunchChanged, this, &PermissionsStepView::showFooter);
    connect(&permissions, &PermissionService::micPermissionStatusChanged, this, [this] {
        if (m_permissions) {
            m_microphoneRow->setGranted(m_permissions->micPermissionStatus() ==
                                        PermissionService::MicPermissionStatus::granted);
        }
    });
    // The first footer is built here, once m_footerLayout exists.
    showFooter();
}

QWidget* PermissionsStepView::buildLaunchAtLoginRow()
{
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("launchAtLoginRow"));
    frame->setMaximumWidth(420);
    // Alpha 15 and 26 of 255 are close to the 6 % fill and 10 % outline of the permission cards
    // above it.
    frame->setStyleSheet(QStringLiteral("#launchAtLoginRow { background: rgba(255, 255, 255, 15); "
                                        "border: 1px solid rgba(255, 255, 255, 26); border-radius: 10px; }"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    auto* icon = new QLabel(frame);
    icon->setFixedWidth(24);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    icon->setPixmap(SymbolImage::pixmap(QStringLiteral("system-shutdown-symbolic"), 18,
                                        OnboardingColors::coral(), devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString title = tr("Start %1 at login").arg(appName);
    texts->addWidget(
        stepLabel(title, 14, QFont::DemiBold, OnboardingColors::white(0.92), frame, Qt::AlignLeft));
    texts->addWidget(stepLabel(tr("Keep your capture shortcuts ready every time you sign in."), 13,
                               QFont::Normal, OnboardingColors::white(0.55), frame, Qt::AlignLeft));
    row->addLayout(texts, 1);

    // The constructor relies on m_switch being set once this returns.
    m_switch = new ToggleSwitch(OnboardingColors::coral(), frame);
    m_switch->setAccessibleName(title);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    return frame;
}

void PermissionsStepView::showLaunchAtLogin(bool enabled)
{
    // Signals are blocked so this move does not call launchAtLoginChanged back.
    const QSignalBlocker quiet(m_switch);
    m_switch->setChecked(enabled);
    m_switch->update();
}

void PermissionsStepView::showFooter()
{
    // With the service gone the last footer stays as it is.
    if (!m_permissions) {
        return;
    }
    const Footer footer =
        footerFor(m_permissions->hasScreenCapturePermission(), m_permissions->needsRelaunch());
    // Replaced later: this may run inside the old button's own press.
    if (m_footerContent) {
        // hide() takes it off screen at once, while deleteLater waits for the event loop to
        // destroy it.
        m_footerContent->hide();
        m_footerContent->deleteLater();
    }
    m_footerContent = new QWidget(m_footer);
    auto* stack = new QVBoxLayout(m_footerContent);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    // Reset before the branch so footerHelper() gives null for a footer without helper text, not
    // the old label that is being deleted.
    m_footerHelper = nullptr;
    if (footer.helper) {
        m_footerHelper =
            stepLabel(*footer.helper, 12, QFont::Normal, OnboardingColors::white(0.5), m_footerContent);
        stack->addWidget(m_footerHelper);
    }
    m_footerButton = new ProminentButton(footer.title, m_footerContent);
    stack->addWidget(m_footerButton, 0, Qt::AlignHCenter);
    // Refers to the matching callback inside m_actions; the lambda below captures it by value, so
    // the button keeps its own copy.
    const std::function<void()>& action =
        footer.action == FooterAction::grantScreenRecording ? m_actions.requestScreenRecording
        : footer.action == FooterAction::relaunch           ? m_actions.relaunch
                                                            : m_actions.continueToDemo;
    // An empty callback leaves the button doing nothing.
    connect(m_footerButton, &QAbstractButton::clicked, this, [action] {
        if (action) {
            action();
        }
    });
    // The new content goes into the footer layout, which stays fixed below the scroll area.
    m_footerLayout->addWidget(m_footerContent);
}
