// The picture on the main page's "Exit" button: a 36 x 23, 16-colour bitmap of
// an open door (dark cyan leaf in a white frame) with a black arrow pointing
// left to it, on light grey.
#pragma once

#include <QImage>

namespace dircomp {

QImage exit_picture();

}  // namespace dircomp
