// Saves a picture of the whole X screen, or of a part of it:
// grab_screen FILE.png [X Y WIDTH HEIGHT]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr, "usage: grab_screen FILE.png [X Y WIDTH HEIGHT]\n");
        return 2;
    }
    int area[4] = {0, 0, -1, -1};
    for (int i = 0; argc == 6 && i < 4; ++i)
        area[i] = std::atoi(argv[i + 2]);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area[0], area[1], area[2], area[3]);
    return shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
