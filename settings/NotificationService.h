#pragma once

#include <functional>
#include <string>

// The desktop's notifications (pop-ups beside the notification area). Every
// call returns at once; without a notification server nothing shows.
class NotificationService {
public:
    virtual ~NotificationService() = default;

    // Shows a notification or, while the one shown before still shows, puts
    // this one in its place. Summary and body are plain text; the service
    // gives the body the form its server shows as such.
    virtual void Show(const std::string &summary, const std::string &body) = 0;
    // Takes the notification shown away.
    virtual void Close() = 0;

    // The user clicked the notification.
    std::function<void()> OnActivated;
    // The notification went away by itself or the user dismissed it.
    std::function<void()> OnClosed;
};
