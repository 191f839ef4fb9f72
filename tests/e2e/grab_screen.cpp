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
    int x = 0;
    int y = 0;
    int width = -1;
    int height = -1;
    if (argc == 6) {
        x = std::atoi(argv[2]);
        y = std::atoi(argv[3]);
        width = std::atoi(argv[4]);
        height = std::atoi(argv[5]);
    }
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, x, y, width, height);
    return shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
