// The OUTPICK page, laid out in inches times the screen's logical DPI.
#include "outpick.h"

#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPushButton>

#include "host/ui/geometry.h"

namespace dircomp {

namespace {

// An offset and a size in inches, in the order x, y, width, height that the braced lists below
// rely on.
struct Inches {
    double x, y, w, h;
};

QRect to_pixels(Inches r) { return host::ui::inch_rect(r.x, r.y, r.w, r.h); }

}  // namespace

OutpickPage::OutpickPage(QWidget* parent, const QDateTime& now) : QWidget(parent) {
    setObjectName(QStringLiteral("OUTPICK"));
    setWindowTitle(QString::fromUtf8(k_outpick_title));
    // Only the size of the rectangle matters here. It is fixed because the children sit at
    // absolute positions and would not follow a resize.
    setFixedSize(to_pixels({0, 0, 3.25, 2.25}).size());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, host::ui::light_grey());
    pal.setColor(QPalette::Button, host::ui::light_grey());
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    // Created in the page's object order: "Printer", "Cancel", "Screen", the
    // box with the question, Today, Now.
    const QFont button_font = host::ui::host_font("MS Sans Serif", 10, true);
    // Builds a button of the bottom row. The caption is also the object name and the value handed
    // back, and printdest compares that value literally, so a changed caption must be changed
    // there too.
    auto button = [&](const char* caption, double x) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromUtf8(caption));
        b->setFont(button_font);
        b->setGeometry(to_pixels({x, 1.510, 0.698, 0.490}));
        b->setAutoDefault(false);
        const std::string value = caption;
        connect(b, &QPushButton::clicked, this, [this, value] {
            // A press before set_form_return has supplied a function does nothing.
            if (form_return_) form_return_(value);
        });
        return b;
    };
    QPushButton* printer = button("Printer", 0.333);
    QPushButton* cancel = button("Cancel", 2.240);
    QPushButton* screen = button("Screen", 1.292);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("box"));
    box->setFrameStyle(QFrame::Box | QFrame::Plain);
    box->setAutoFillBackground(true);  // filled light grey, from the page's palette
    box->setGeometry(to_pixels({0.354, 0.250, 2.500, 0.885}));
    auto* question = new QLabel(QString::fromUtf8(k_outpick_question), box);
    question->setObjectName(QStringLiteral("question"));
    question->setFont(host::ui::host_font("Arial Rounded MT Bold", 12, true));
    question->setAlignment(Qt::AlignCenter);
    question->setWordWrap(true);
    // These inches count from the corner of the box, not of the page, because the label is a child
    // of the box.
    question->setGeometry(to_pixels({0.135, 0.271, 2.250, 0.375}));

    const QLocale locale = QLocale::system();
    const QFont field_font = host::ui::host_font("MS Sans Serif", 8, false);
    auto field = [&](const char* name, const QString& text, Inches at) {
        auto* f = new QLabel(text, this);
        f->setObjectName(QString::fromUtf8(name));
        f->setFont(field_font);
        f->setGeometry(to_pixels(at));
        f->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return f;
    };
    field("Today", locale.toString(now.date(), QLocale::ShortFormat), {0.063, 0.031, 0.813, 0.167});
    field("Now", locale.toString(now.time(), QLocale::ShortFormat), {2.344, 0.010, 0.813, 0.167});

    // The keyboard goes left to right, and starts on "Printer".
    setTabOrder(printer, screen);
    setTabOrder(screen, cancel);
    // Focus given to the page lands on the first button.
    setFocusProxy(printer);
}

// May be called after construction, and again later: the click handlers read the member at the
// moment of the press, so the latest function is the one called.
void OutpickPage::set_form_return(std::function<void(const std::string&)> form_return) {
    form_return_ = std::move(form_return);
}

}  // namespace dircomp
