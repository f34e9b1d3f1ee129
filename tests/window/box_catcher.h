#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextLayout>
#include <QTimer>

// Answers the modal boxes a test provokes: each one that opens is recorded and closed with OK,
// so no test is ever left blocking on a box.
class BoxCatcher : public QObject {
  public:
    struct Box {
        QString title;
        QString text;
        QString advice;          // the second line
        QStringList adviceLines; // as the box wraps it at the width it has
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        bool modal;
        QWidget* parent;
    };

    BoxCatcher() {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // What the clerk reads: the joiners that keep words whole show nothing.
            const auto shown = [](QString text) { return text.remove(QChar(0x2060)); };
            boxes.append({box->windowTitle(), shown(box->text()), shown(box->informativeText()),
                          wrappedLines(box), box->icon(), box->standardButtons(), box->isModal(),
                          box->parentWidget()});
            box->button(QMessageBox::Ok)->click();
        });
        m_poll.start(10);
    }

    QList<Box> boxes;

  private:
    static QStringList wrappedLines(const QMessageBox* box) {
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (!label)
            return {};
        QTextLayout layout(label->text(), label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(label->contentsRect().width());
            lines += layout.text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
        }
        layout.endLayout();
        return lines;
    }

    QTimer m_poll;
};
