// Qt's own widget file dialog, as bare as Qt makes it, for the file dialogs' comparative run: the
// same Qt as the program's, shown in the folder it is given, with the filters it is given.
//
//     tesk_qt_file_dialog open|save FOLDER [NAME FILTER]... [--mime TYPE]... [--name SUGGESTED]
//
// It prints "shown" once the dialog is on the screen, then "chosen <file>" for the file the dialog
// gave as it was accepted, or "rejected", and ends. A line "item NAME" on its input is answered
// "item X Y", where on the screen the entry NAME of the dialog's lists shows (its middle; the files,
// the sidebar, the "Look in" list while open), or "item none" while it does not; "where WIDGET",
// "where X Y" with the middle of the dialog's visible widget of that object name, or "where none";
// a line "asked" is answered "asked TEXT" with the text of the message Qt shows over the dialog, its
// lines joined by " / ", or "asked" alone while none shows; "focus", "focus WIDGET POPUP" with the
// widget holding the keyboard and the class of a popup open over the dialog ("-" for none). Nothing
// of the program is linked in.

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

// The middle of the entry `name` in a list of the dialog that shows, on the screen: the files'
// first, then the sidebar's and the "Look in" list's.
QString whereTheEntryShows(const QFileDialog& dialog, const QString& name) {
    QList<QAbstractItemView*> views = dialog.findChildren<QAbstractItemView*>();
    std::stable_partition(views.begin(), views.end(),
                          [](const QAbstractItemView* view) { return view->objectName() == "listView" || view->objectName() == "treeView"; });
    for (const QAbstractItemView* view : views) {
        if (!view->isVisible() || !view->model()) {
            continue;
        }
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
            const QModelIndex index = view->model()->index(row, 0, root);
            const QRect rect = view->visualRect(index);
            if (index.data().toString() == name && !rect.isEmpty() && view->viewport()->rect().contains(rect.center())) {
                const QPoint middle = view->viewport()->mapToGlobal(rect.center());
                return QStringLiteral("item %1 %2").arg(middle.x()).arg(middle.y());
            }
        }
    }
    return QStringLiteral("item none");
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    if (arguments.size() < 2 || (arguments[0] != "open" && arguments[0] != "save")) {
        std::fprintf(stderr, "usage: tesk_qt_file_dialog open|save FOLDER [NAME FILTER]... [--mime TYPE]... [--name SUGGESTED]\n");
        return 2;
    }
    const bool save = arguments[0] == "save";
    QStringList nameFilters;
    QStringList mimeFilters;
    QString suggested;
    for (qsizetype at = 2; at < arguments.size(); ++at) {
        if (arguments[at] == "--mime" && at + 1 < arguments.size()) {
            mimeFilters << arguments[++at];
        } else if (arguments[at] == "--name" && at + 1 < arguments.size()) {
            suggested = arguments[++at];
        } else {
            nameFilters << arguments[at];
        }
    }
    QFileDialog dialog(nullptr, QString(), arguments[1]);
    dialog.setObjectName("qtsOwnFileDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
    }
    if (!mimeFilters.isEmpty()) {
        dialog.setMimeTypeFilters(mimeFilters);
    }
    if (!suggested.isEmpty()) {
        dialog.selectFile(suggested);
    }
    QObject::connect(&dialog, &QFileDialog::finished, [&dialog](int result) {
        if (result == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            std::printf("chosen %s\n", dialog.selectedFiles().constFirst().toLocal8Bit().constData());
        } else {
            std::printf("rejected\n");
        }
        std::fflush(stdout);
        QApplication::quit();
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&dialog, &input] {
        std::string line;
        char c = 0;
        while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        if (line.empty() && c != '\n') {
            input.setEnabled(false); // the input ended
            return;
        }
        const QString asked = QString::fromStdString(line);
        if (asked.startsWith("item ")) {
            std::printf("%s\n", whereTheEntryShows(dialog, asked.mid(5)).toLocal8Bit().constData());
        } else if (asked.startsWith("where ")) {
            const auto* widget = dialog.findChild<QWidget*>(asked.mid(6));
            const QPoint middle = widget && widget->isVisible() ? widget->mapToGlobal(widget->rect().center()) : QPoint();
            std::printf("%s\n", widget && widget->isVisible() ? qPrintable(QStringLiteral("where %1 %2").arg(middle.x()).arg(middle.y())) : "where none");
        } else if (asked == "focus") {
            const QWidget* focused = QApplication::focusWidget();
            const QWidget* popup = QApplication::activePopupWidget();
            std::printf("focus %s %s\n", focused ? qPrintable(focused->objectName() + "/" + focused->metaObject()->className()) : "-",
                        popup ? popup->metaObject()->className() : "-");
        } else if (asked == "asked") {
            const auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            std::printf("asked%s\n", message ? (" " + message->text().split('\n').join(" / ")).toLocal8Bit().constData() : "");
        }
        std::fflush(stdout);
    });
    dialog.open();
    QTimer::singleShot(0, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
