#pragma once

#include <functional>
#include <string>

// The program's icon in the desktop's notification area.
class TrayService {
public:
    enum class Icon { Application, Blank };
    // Activate: a StatusNotifier host's single activation (a click there),
    // which comes instead of a double click.
    enum class Click { RightButton, DoubleClick, Activate };

    virtual ~TrayService() = default;

    // A notification area is there to show the icon; without one a hidden
    // window could never be brought back.
    virtual bool IsAvailable() const = 0;
    virtual void Add(Icon icon, const std::string &tip) = 0;
    virtual void Modify(Icon icon, const std::string &tip) = 0;
    virtual void Remove() = 0;

    // The user clicked the icon.
    std::function<void(Click click)> OnClick;
};
