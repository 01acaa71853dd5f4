/*
 * Test double for scroll input: it records warps and posted wheel steps, refuses posting or
 * monitoring when told to, and replays the user's wheel through the stored monitor callback.
 */
#include "Platform/FakeScrollInput.h"

void FakeScrollInput::warpPointer(const QPointF& location)
{
    warps.append(location);
    pointer = location;
}

bool FakeScrollInput::postWheelClicks(int clicks)
{
    if (!postingWorks) {
        return false;
    }
    // A refused post is neither recorded nor passed to onPost.
    postedClicks.append(clicks);
    if (onPost) {
        onPost(clicks);
    }
    return true;
}

bool FakeScrollInput::startUserScrollMonitor(std::function<void()> onUserScroll)
{
    if (!monitorAvailable) {
        return false;
    }
    m_onUserScroll = std::move(onUserScroll);
    return true;
}

void FakeScrollInput::stopUserScrollMonitor()
{
    m_onUserScroll = nullptr;
}

void FakeScrollInput::userScrolls()
{
    if (m_onUserScroll) {
        m_onUserScroll();
    }
}
