/*
 * Posts synthetic wheel clicks through XTEST on Qt's X connection and watches XInput2 raw button
 * presses on the root window so scrolling by someone else can be told apart. The constructor
 * borrows Qt's connection, the first screen's root and the XInput major opcode; each method
 * returns early when no connection was found. postWheelClicks counts every click it sends while a
 * monitor is active, and nativeEventFilter spends that count on wheel presses from the XTEST slave
 * pointer, handing any other wheel press to the callback. startUserScrollMonitor selects the raw
 * events and installs the filter; stopUserScrollMonitor undoes both and drops the count.
 */
#include "Platform/X11ScrollInput.h"

#include "Platform/XcbReply.h"

#include <QCursor>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace {

// X11 buttons 4 and 5 are the vertical wheel, 6 and 7 the horizontal one; 5 scrolls down.
constexpr quint8 wheelUpButton = 4;
constexpr quint8 wheelDownButton = 5;

// Both wheel axes count, so horizontal scrolling by the user is seen too: button 6 passes, button
// 3 (a right click) does not.
bool isWheelButton(quint32 button)
{
    return button >= 4 && button <= 7;
}

} // namespace

X11ScrollInput::X11ScrollInput()
{
    // Without a Qt application or with a platform plugin other than X11, m_connection stays null,
    // and every other method then reports itself unavailable.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return;
    }
    m_connection = x11->connection();
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    // m_xinputOpcode stays -1 when XInput is absent, which makes startUserScrollMonitor fail; when
    // present it is matched against the extension byte of generic events.
    const auto* xinput = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (xinput && xinput->present) {
        m_xinputOpcode = xinput->major_opcode;
    }
}

X11ScrollInput::~X11ScrollInput()
{
    stopUserScrollMonitor();
}

// Trusted here means only that the server offers XTEST; postWheelClicks checks it before each
// batch.
bool X11ScrollInput::isTrusted()
{
    if (!m_connection) {
        return false;
    }
    const auto* xtest = xcb_get_extension_data(m_connection, &xcb_test_id);
    return xtest && xtest->present;
}

std::optional<QPointF> X11ScrollInput::pointerLocation()
{
    if (!m_connection) {
        return std::nullopt;
    }
    // QCursor::pos gives Qt's coordinates, the same space warpPointer takes.
    return QPointF(QCursor::pos());
}

void X11ScrollInput::warpPointer(const QPointF& location)
{
    if (!m_connection) {
        return;
    }
    // Qt maps points to root pixels per screen and warps with xcb_warp_pointer.
    QCursor::setPos(location.toPoint());
    // Pushes the warp out now instead of leaving it in the connection's output buffer.
    xcb_flush(m_connection);
}

bool X11ScrollInput::postWheelClicks(int clicks)
{
    if (!isTrusted() || clicks == 0) {
        return false;
    }
    // A positive count scrolls down: clicks = -3 sends three press and release pairs of button 4.
    const quint8 button = clicks > 0 ? wheelDownButton : wheelUpButton;
    for (int i = 0; i < std::abs(clicks); ++i) {
        xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_flush(m_connection);
    // Counted only while a monitor runs, so posts made with no monitor never leave a count that
    // would swallow the user's first scrolls later.
    if (m_onUserScroll) {
        m_pendingOwnClicks += std::abs(clicks);
    }
    return true;
}

bool X11ScrollInput::startUserScrollMonitor(std::function<void()> onUserScroll)
{
    // A restart first drops the previous selection, filter and pending count.
    stopUserScrollMonitor();
    if (!m_connection || m_xinputOpcode < 0 || !QCoreApplication::instance()) {
        return false;
    }
    // If no slave pointer's name holds XTEST this is -1, no raw event matches it, and every wheel
    // press, posted ones included, reaches the callback.
    m_xtestDevice = xtestPointerDevice();
    // On failure nothing is installed and the callback is not stored.
    if (!selectRawButtons(true)) {
        return false;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_filterInstalled = true;
    m_pendingOwnClicks = 0;
    m_onUserScroll = std::move(onUserScroll);
    return true;
}

void X11ScrollInput::stopUserScrollMonitor()
{
    if (m_filterInstalled) {
        selectRawButtons(false);
        if (QCoreApplication::instance()) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
        m_filterInstalled = false;
    }
    m_onUserScroll = nullptr;
    m_pendingOwnClicks = 0;
}

// Uses a checked request and waits for its answer, so a refused selection shows up here as false;
// off sends a zero mask, which clears the earlier selection on the root.
bool X11ScrollInput::selectRawButtons(bool on)
{
    // Raw events exist for the master devices since XInput 2.1 (Qt announces 2.2 or later on
    // this connection). Qt selects its root window events for all devices, not the masters, so
    // this mask replaces none of Qt's.
    struct {
        // A mask_len of 1 counts 32-bit units, the single quint32 that follows the header in this
        // struct.
        xcb_input_event_mask_t header;
        quint32 mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                on ? quint32(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS) : 0u};
    const XcbReply<xcb_generic_error_t> error(xcb_request_check(
        m_connection, xcb_input_xi_select_events_checked(m_connection, m_root, 1, &selection.header)));
    return !error;
}

int X11ScrollInput::xtestPointerDevice()
{
    // -1 when the query fails or no slave pointer's name contains XTEST.
    int device = -1;
    const XcbReply<xcb_input_xi_query_device_reply_t> reply(xcb_input_xi_query_device_reply(
        m_connection, xcb_input_xi_query_device(m_connection, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!reply) {
        return device;
    }
    // Takes the first slave pointer whose name holds XTEST.
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem;
         xcb_input_xi_device_info_next(&it)) {
        const auto* info = it.data;
        if (info->type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER) {
            continue;
        }
        const QByteArray name(xcb_input_xi_device_info_name(info),
                              xcb_input_xi_device_info_name_length(info));
        if (name.contains("XTEST")) {
            device = info->deviceid;
            break;
        }
    }
    return device;
}

bool X11ScrollInput::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // Only xcb events come with this type name; the callback test also skips all work while no
    // monitor runs.
    if (!m_onUserScroll || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Masking off bit 7, which marks events sent by another client, leaves the type; XInput2
    // events all arrive as GenericEvent.
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC) {
        return false;
    }
    const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
    // The extension byte carries the major opcode saved in the constructor.
    if (generic->extension != m_xinputOpcode || generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS) {
        return false;
    }
    const auto* raw = static_cast<const xcb_input_raw_button_press_event_t*>(message);
    if (!isWheelButton(raw->detail)) {
        return false;
    }
    // With 3 clicks pending, the next 3 wheel presses from the XTEST device bring the count to 0
    // and the fourth goes to the callback.
    if (m_pendingOwnClicks > 0 && raw->sourceid == m_xtestDevice) {
        --m_pendingOwnClicks;
        return false;
    }
    // The handler may stop the monitor; keep our copy alive while it runs.
    const auto handler = m_onUserScroll;
    handler();
    // Returning false leaves every event for Qt as well.
    return false;
}
