// The Exit picture, drawn pixel by pixel in the 16 colours of the classic palette.
#include "exit_picture.h"

namespace dircomp {

namespace {
enum Colour : uint { Black = 0, DarkCyan = 6, LightGrey = 7, Grey = 8, Yellow = 11, White = 15 };

QList<QRgb> sixteen_colours() {
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}
}  // namespace

QImage exit_picture() {
    QImage img(36, 23, QImage::Format_Indexed8);
    img.setColorTable(sixteen_colours());
    img.fill(LightGrey);
    auto put = [&](int x, int y, uint c) {
        if (x >= 0 && x < img.width() && y >= 0 && y < img.height()) img.setPixel(x, y, c);
    };
    // The door frame, two pixels of white round a dark doorway, standing on a
    // grey floor line.
    for (int y = 1; y <= 21; ++y)
        for (int x = 2; x <= 15; ++x) put(x, y, (x >= 4 && x <= 13 && y >= 3) ? Black : White);
    for (int x = 0; x <= 17; ++x) put(x, 22, Grey);
    // The leaf, swung open into the room on its left hinge: its free edge is
    // farther away, so shorter.
    for (int x = 4; x <= 10; ++x) {
        const int top = 3 + (x - 4) / 3;
        const int bottom = 21 - (x - 4) / 3;
        for (int y = top; y <= bottom; ++y) put(x, y, DarkCyan);
    }
    put(9, 12, Yellow);  // the knob
    // The arrow, pointing left to the door: head from x 17 to 22, shaft to 33.
    for (int x = 17; x <= 22; ++x)
        for (int y = 11 - (x - 17); y <= 11 + (x - 17); ++y) put(x, y, Black);
    for (int x = 23; x <= 33; ++x)
        for (int y = 9; y <= 13; ++y) put(x, y, Black);
    return img;
}

}  // namespace dircomp
