// The toolkit side of the dialogs: the file dialog and the template-built panel's widgets. The
// widgets only show the layer's control state and report what the user does to them.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTreeView>
#include <QWheelEvent>

#include <map>
#include <vector>

#include "platform/win/backend.h"
#include "platform/win/common_dialog.h"
#include "platform/win/dialog_backend.h"
#include "platform/win/qt/qt_internal.h"
#include "platform/win/window.h"

namespace {

// The system's identifier of the placeholder for the file dialog's own controls.
constexpr int kStandardControlsPlaceholder = 1119;
constexpr int kRadioMark = 11;

class FileDialog : public QFileDialog {
public:
    backend::FileDialogCallbacks callbacks;
    bool closing = false;

    void done(int result) override {
        if (result == QDialog::Accepted && !closing && callbacks.confirm) {
            std::vector<std::string> paths;
            for (const QString& file : selectedFiles())
                paths.push_back(file.toStdString());
            switch (callbacks.confirm(paths)) {
            case backend::ConfirmAnswer::Keep:
                return;
            case backend::ConfirmAnswer::Fail:
                result = QDialog::Rejected;
                break;
            case backend::ConfirmAnswer::Accept:
                break;
            }
        }
        QFileDialog::done(result);
    }

    // A typed name that names nothing is refused naming what was typed; the toolkit's own
    // message would name only what it made of it (".wav" for a typed folder path).
    void accept() override {
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = edit ? edit->text().trimmed() : QString();
        if (typed.isEmpty() || typed.contains('"') || fileMode() == QFileDialog::AnyFile)
            return QFileDialog::accept();
        const QString path = directory().absoluteFilePath(typed);
        const bool found = QFileInfo::exists(path) ||
                           (!defaultSuffix().isEmpty() && QFileInfo(path).suffix().isEmpty() &&
                            QFileInfo::exists(path + '.' + defaultSuffix()));
        if (found)
            return QFileDialog::accept();
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QCoreApplication::translate(
                            "QFileDialog",
                            "%1\nFile not found.\nPlease verify the correct file name was given.")
                            .arg(typed),
                        QMessageBox::Ok, this);
        UseDialogFrame(&box);
        box.layout()->setSizeConstraint(QLayout::SetFixedSize);
        box.exec();
    }
};

// The file list's sizes and dates in the dialog's language, whatever the desktop's locale.
class JapaneseDetails : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    static constexpr int kSizeColumn = 1;
    static constexpr int kDateColumn = 3;

    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files ||
            (index.column() != kSizeColumn && index.column() != kDateColumn))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        const QLocale japanese(QLocale::Japanese, QLocale::Japan);
        if (index.column() == kDateColumn)
            return japanese.toString(info.lastModified(), QLocale::ShortFormat);
        if (info.isDir())
            return QIdentityProxyModel::data(index, role);
        return japanese.formattedDataSize(info.size(), 1, QLocale::DataSizeTraditionalFormat);
    }
};

// Widens the size and date columns to what their texts need, and the dialog with them, before
// it is first shown (its size as it would show, then the room the columns lack).
void FitDetailColumns(QFileDialog* dialog) {
    constexpr int kTypeColumn = 2;
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view)
        return;
    dialog->adjustSize();
    dialog->layout()->activate();
    QHeaderView* header = view->header();
    const QFontMetrics metrics(view->font());
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    const int pad = 4 * metrics.averageCharWidth();
    const int size = metrics.horizontalAdvance(japanese.formattedDataSize(
                         999'900'000, 1, QLocale::DataSizeTraditionalFormat)) +
                     pad;
    const int date = metrics.horizontalAdvance(japanese.toString(
                         QDateTime(QDate(2000, 12, 28), QTime(23, 59)), QLocale::ShortFormat)) +
                     pad;
    for (auto [column, width] : {std::pair{JapaneseDetails::kSizeColumn, size},
                                 std::pair{JapaneseDetails::kDateColumn, date}})
        header->resizeSection(column, std::max(header->sectionSize(column), width));
    // The type column follows what the folder holds.
    QObject::connect(dialog, &QFileDialog::directoryEntered, view,
                     [view] { view->resizeColumnToContents(kTypeColumn); });
    if (auto* files = qobject_cast<QFileSystemModel*>(
            static_cast<QAbstractProxyModel*>(view->model())->sourceModel()))
        QObject::connect(files, &QFileSystemModel::directoryLoaded, view,
                         [view] { view->resizeColumnToContents(kTypeColumn); });
    const int lacking = header->length() - view->viewport()->width();
    const QScreen* screen = dialog->screen();
    if (lacking > 0 && screen)
        dialog->resize(std::min(dialog->width() + lacking, screen->availableGeometry().width()),
                       dialog->height());
}

// The list opens sorted by name, as the desktop's file dialogs do: the toolkit would restore
// whatever column the user last sorted by, from a configuration file of its own.
void SortByName(QFileDialog* dialog) {
    if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
        view->sortByColumn(0, Qt::AscendingOrder);
}

std::map<HWND, QPointer<FileDialog>> fileDialogs; // UI thread only
std::map<HWND, std::vector<HWND>> panelControls;  // UI thread only
std::map<HWND, QPointer<QWidget>> panels;         // UI thread only

QFont PanelFont(const std::string& face, int pointSize) {
    QFont font(QString::fromStdString(backend::ResolveFace(face, VARIABLE_PITCH)));
    // Points at the desktop's nominal 96 dots an inch, whatever the screen reports.
    font.setPixelSize(std::max(1, pointSize * 96 / 72));
    return font;
}

void Later(std::function<void()> work) {
    if (backend::IsUiThread())
        work();
    else
        backend::RunOnUiThread(std::move(work));
}

// The open list is as wide as its widest label needs, never cut to the box's width.
void FitPopupToLabels(QComboBox* combo) {
    QAbstractItemView* view = combo->view();
    view->setFont(combo->font()); // the open list is a window of its own: no font reaches it
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, view->sizeHintForIndex(combo->model()->index(i, 0)).width());
    const int frame = 2 * view->frameWidth();
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    view->setMinimumWidth(std::max(combo->width(), widest + frame + scrollBar));
}

// A chosen or set label shows from its first character, as a closed list box shows it.
void ShowFieldFromStart(QComboBox* combo) {
    if (QLineEdit* edit = combo->lineEdit())
        edit->setCursorPosition(0);
}

void ApplySnapshot(QWidget* widget, const ControlSnapshot& s) {
    QSignalBlocker block(widget);
    widget->setEnabled(!(s.style & WS_DISABLED));
    widget->setVisible(s.style & WS_VISIBLE);
    if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
        radio->setChecked(s.check == BST_CHECKED);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStringList items;
        for (const std::string& item : s.items)
            items << QString::fromStdString(item);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        bool changed = false;
        if (shown != items) {
            combo->clear();
            combo->addItems(items);
            FitPopupToLabels(combo);
            changed = true;
        }
        // While the user types, the field keeps the typed text and its cursor; the entry that
        // text selects is marked in the list once the field is left.
        const bool typing = combo->isEditable() && combo->hasFocus();
        if (combo->currentIndex() != s.curSel && (!typing || changed)) {
            combo->setCurrentIndex(s.curSel);
            changed = true;
        }
        SetControlWidgetText(combo, s.text);
        if (changed && !typing)
            ShowFieldFromStart(combo);
    } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
        slider->setRange(s.rangeMin, std::max(s.rangeMin, s.rangeMax));
        slider->setSingleStep(s.lineSize);
        slider->setPageStep(s.pageSize);
        if (!slider->isSliderDown())
            slider->setValue(s.position);
    }
}

// The mouse wheel over a trackbar is a line step per notch, reported as the keyboard's would be:
// towards the start for a turn away from the user, towards the end for one towards the user.
class WheelSteps : public QObject {
public:
    WheelSteps(HWND trackbar, QObject* parent) : QObject(parent), trackbar(trackbar) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Wheel)
            return false;
        auto* wheel = static_cast<QWheelEvent*>(e);
        const QPoint delta = wheel->angleDelta();
        pending += delta.y() != 0 ? delta.y() : delta.x();
        while (std::abs(pending) >= kNotch) {
            const bool up = pending > 0;
            pending += up ? -kNotch : kNotch;
            const ControlSnapshot s = ReadControl(trackbar);
            const int position = std::clamp(s.position + (up ? -s.lineSize : s.lineSize),
                                            s.rangeMin, std::max(s.rangeMin, s.rangeMax));
            ScrollTrackbar(trackbar, up ? TB_LINEUP : TB_LINEDOWN, position);
            ScrollTrackbar(trackbar, TB_ENDTRACK, position);
        }
        wheel->accept();
        return true;
    }

private:
    static constexpr int kNotch = 120;
    HWND trackbar;
    int pending = 0;
};

QWidget* MakeButton(const backend::ControlView& c, QWidget* panel) {
    const HWND h = c.handle;
    const QString text = QString::fromStdString(c.text);
    switch (c.style & BS_TYPEMASK) {
    case BS_GROUPBOX:
        return new QGroupBox(text, panel);
    case BS_AUTORADIOBUTTON: {
        auto* radio = new QRadioButton(text, panel);
        // The layer keeps the groups; the toolkit would make every radio of the panel one.
        radio->setAutoExclusive(false);
        QObject::connect(radio, &QAbstractButton::clicked, [h] { ClickControl(h); });
        return radio;
    }
    default: {
        auto* button = new QPushButton(text, panel);
        QObject::connect(button, &QAbstractButton::clicked, [h] { ClickControl(h); });
        return button;
    }
    }
}

QWidget* MakeStatic(const backend::ControlView& c, QWidget* panel) {
    auto* label = new QLabel(QString::fromStdString(c.text), panel);
    label->setAlignment(((c.style & 0xF) == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                        Qt::AlignTop);
    return label;
}

// The focus leaving a combo's field for another control or window; not for the combo's own
// open list, where the typed text stays while the user looks.
class FieldLeft : public QObject {
public:
    FieldLeft(HWND combo, QObject* parent) : QObject(parent), combo(combo) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(e)->reason() != Qt::PopupFocusReason)
            LeaveComboField(combo);
        return false;
    }

private:
    HWND combo;
};

QWidget* MakeCombo(const backend::ControlView& c, QWidget* panel) {
    const HWND h = c.handle;
    auto* combo = new QComboBox(panel);
    combo->setEditable((c.style & 0x3) == CBS_DROPDOWN);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMaxVisibleItems(12);
    QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), [h, combo](int index) {
        ChooseComboEntry(h, index);
        ShowFieldFromStart(combo);
    });
    if (QLineEdit* edit = combo->lineEdit())
        QObject::connect(edit, &QLineEdit::textEdited,
                         [h](const QString& typed) { TypeComboText(h, typed.toStdString()); });
    // The combo holds the focus for its field (the field's events come through it).
    combo->installEventFilter(new FieldLeft(h, combo));
    return combo;
}

// A trackbar's notification code for a step the toolkit's slider took; false for a drag, which
// arrives through sliderMoved.
bool TrackbarCode(int action, uint16_t* code) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        *code = TB_LINEDOWN;
        return true;
    case QAbstractSlider::SliderSingleStepSub:
        *code = TB_LINEUP;
        return true;
    case QAbstractSlider::SliderPageStepAdd:
        *code = TB_PAGEDOWN;
        return true;
    case QAbstractSlider::SliderPageStepSub:
        *code = TB_PAGEUP;
        return true;
    case QAbstractSlider::SliderToMinimum:
        *code = TB_TOP;
        return true;
    case QAbstractSlider::SliderToMaximum:
        *code = TB_BOTTOM;
        return true;
    default:
        return false;
    }
}

QWidget* MakeTrackbar(const backend::ControlView& c, QWidget* panel) {
    const HWND h = c.handle;
    auto* slider = new QSlider(Qt::Horizontal, panel);
    slider->setTickPosition((c.style & TBS_NOTICKS) ? QSlider::NoTicks : QSlider::TicksBothSides);
    QObject::connect(slider, &QSlider::sliderMoved,
                     [h](int v) { ScrollTrackbar(h, TB_THUMBTRACK, v); });
    QObject::connect(slider, &QSlider::sliderReleased, [h, slider] {
        ScrollTrackbar(h, TB_THUMBPOSITION, slider->sliderPosition());
        ScrollTrackbar(h, TB_ENDTRACK, slider->sliderPosition());
    });
    slider->installEventFilter(new WheelSteps(h, slider));
    QObject::connect(slider, &QAbstractSlider::actionTriggered, [h, slider](int action) {
        uint16_t code;
        if (!TrackbarCode(action, &code))
            return;
        ScrollTrackbar(h, code, slider->sliderPosition());
        ScrollTrackbar(h, TB_ENDTRACK, slider->sliderPosition());
    });
    return slider;
}

// The widget of a template's control, by its class.
QWidget* MakeControl(const backend::ControlView& c, QWidget* panel) {
    if (c.className == "BUTTON")
        return MakeButton(c, panel);
    if (c.className == "STATIC")
        return MakeStatic(c, panel);
    if (c.className == "COMBOBOX")
        return MakeCombo(c, panel);
    if (c.className == "MSCTLS_TRACKBAR32")
        return MakeTrackbar(c, panel);
    return new QWidget(panel);
}

} // namespace

void SetControlWidgetText(QWidget* widget, const std::string& text) {
    const QString q = QString::fromStdString(text);
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setTitle(q);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(q);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(q);
    else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (combo->isEditable() && combo->currentText() != q) {
            QSignalBlocker block(combo);
            combo->setEditText(q);
            if (QLineEdit* edit = combo->lineEdit(); edit && !edit->hasFocus())
                edit->setCursorPosition(0); // show the text's beginning
        }
    }
}

namespace backend {

DialogUnits MeasureDialogUnits(const std::string& face, int pointSize) {
    DialogUnits units;
    if (!EnsureApplication())
        return units;
    QFontMetrics metrics(PanelFont(face, pointSize));
    const int sample = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    units.baseX = std::max(1, (sample / 26 + 1) / 2);
    units.baseY = std::max(1, metrics.height());
    return units;
}

void CreatePanelWidget(HWND panel, HWND parent, int width, int height, const std::string& face,
                       int pointSize, const std::vector<ControlView>& controls) {
    FileDialog* fileDialog = nullptr;
    if (auto it = fileDialogs.find(parent); it != fileDialogs.end())
        fileDialog = it->second.data();
    // The file dialog's own controls take the placeholder's place: the panel holds what lies to
    // its right.
    int offset = 0;
    for (const ControlView& c : controls)
        if (c.id == kStandardControlsPlaceholder)
            offset = c.x + c.width;
    auto* widget = new QWidget(fileDialog);
    widget->setFont(PanelFont(face, pointSize));
    // A group box as the desktop draws one: the frame fills the box and the title sits on its
    // top line, so the controls placed inside it by the template stay clear of the title.
    const int half = QFontMetrics(widget->font()).height() / 2;
    widget->setStyleSheet(
        QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px;"
            " margin-top: %1px; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 6px; top: 0px; padding: 0px; }"
            // A radio's mark and gap as the desktop's: the template gives a label the width
            // its text needs plus a 13-pixel mark and a small gap, no more.
            "QRadioButton { spacing: 3px; }"
            "QRadioButton::indicator { width: %2px; height: %2px; }")
            .arg(half)
            .arg(kRadioMark));
    widget->setFixedSize(std::max(1, width - offset), height);
    std::vector<HWND> handles;
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (const ControlView& c : controls) {
        if (c.id == kStandardControlsPlaceholder)
            continue;
        QWidget* w = MakeControl(c, widget);
        // The template's rectangle is the control's, so no two take the same clicks; the
        // template's height of a list includes the open list.
        QRect rect(c.x - offset, c.y, c.width, c.height);
        if (qobject_cast<QComboBox*>(w))
            rect.setHeight(w->sizeHint().height());
        // A text that runs past its template rectangle on this font is shown whole: statics
        // take no clicks, so widening one costs no neighbour anything.
        if (auto* label = qobject_cast<QLabel*>(w))
            rect.setWidth(std::max(
                rect.width(), std::min(label->sizeHint().width(), widget->width() - rect.left())));
        placed.emplace_back(w, rect);
        RegisterNativeWidget(c.handle, w);
        handles.push_back(c.handle);
    }
    // The trackbar reaches a unit into the preview button on its left: it gives way, as it has
    // no text to lose.
    for (auto& [w, rect] : placed) {
        if (!qobject_cast<QSlider*>(w))
            continue;
        for (const auto& [other, otherRect] : placed)
            if (qobject_cast<QAbstractButton*>(other) && rect.intersects(otherRect) &&
                otherRect.left() < rect.left())
                rect.setLeft(otherRect.right() + 1);
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        placed[i].first->setGeometry(placed[i].second);
        ApplySnapshot(placed[i].first, ReadControl(handles[i]));
    }
    // Radios and buttons before the group boxes they lie in, so the boxes do not cover them.
    for (QGroupBox* box : widget->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        box->lower();
    panelControls[panel] = handles;
    panels[panel] = widget;
    RegisterNativeWidget(panel, widget);
    if (fileDialog) {
        if (auto* grid = qobject_cast<QGridLayout*>(fileDialog->layout()))
            grid->addWidget(widget, 0, grid->columnCount(), grid->rowCount(), 1,
                            Qt::AlignTop | Qt::AlignLeft);
    }
}

void DestroyPanelWidget(HWND panel) {
    for (HWND c : panelControls[panel])
        RegisterNativeWidget(c, nullptr);
    panelControls.erase(panel);
    RegisterNativeWidget(panel, nullptr);
    if (auto it = panels.find(panel); it != panels.end()) {
        if (it->second && !it->second->parentWidget())
            delete it->second.data();
        panels.erase(it);
    }
}

void SyncControlWidget(HWND control) {
    Later([control] {
        if (QWidget* w = NativeWidget(control))
            ApplySnapshot(w, ReadControl(control));
    });
}

void EnableNativeWindow(HWND window, bool enable) {
    Later([window, enable] {
        if (QWidget* w = NativeWidget(window))
            w->setEnabled(enable);
    });
}

void CreateFileDialog(const FileDialogView& view) {
    auto* dialog = new FileDialog;
    if (QWidget* owner = NativeWidget(view.owner); owner && !owner->isMinimized()) {
        dialog->setParent(owner, dialog->windowFlags());
    }
    UseDialogFrame(dialog);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setProxyModel(new JapaneseDetails(dialog));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(view.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setWindowTitle(QString::fromStdString(view.title));
    if (!view.initialDir.empty())
        dialog->setDirectory(QString::fromStdString(view.initialDir));
    QStringList filters;
    for (const auto& [text, patterns] : view.filters) {
        QStringList list;
        for (const std::string& p : patterns)
            list << QString::fromStdString(p);
        filters << QString::fromStdString(text) + QStringLiteral(" (") + list.join(' ') +
                       QStringLiteral(")");
    }
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        dialog->selectNameFilter(filters.value(view.filterIndex, filters.front()));
    }
    if (!view.defaultSuffix.empty())
        dialog->setDefaultSuffix(QString::fromStdString(view.defaultSuffix));
    const HWND handle = view.dialog;
    QObject::connect(dialog, &QFileDialog::currentChanged, [dialog](const QString& path) {
        if (dialog->callbacks.currentChanged)
            dialog->callbacks.currentChanged(path.toStdString());
    });
    // A name typed into the name field is the dialog's current file too, as on the desktop; a
    // quoted list of several names is left to the view's own current file.
    if (auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit")) {
        QObject::connect(nameEdit, &QLineEdit::textEdited, [dialog](const QString& text) {
            const QString name = text.trimmed();
            if (name.isEmpty() || name.contains('"') || !dialog->callbacks.currentChanged)
                return;
            dialog->callbacks.currentChanged(
                dialog->directory().absoluteFilePath(name).toStdString());
        });
    }
    fileDialogs[handle] = dialog;
    RegisterNativeWidget(handle, dialog);
}

bool ExecFileDialog(HWND handle, const FileDialogCallbacks& callbacks) {
    FileDialog* dialog = fileDialogs[handle].data();
    if (!dialog)
        return false;
    dialog->callbacks = callbacks;
    SortByName(dialog);
    FitDetailColumns(dialog);
    QMetaObject::invokeMethod(
        dialog,
        [dialog] {
            if (dialog->callbacks.shown)
                dialog->callbacks.shown();
        },
        Qt::QueuedConnection);
    return dialog->exec() == QDialog::Accepted;
}

void CloseFileDialog(HWND handle, bool accepted) {
    if (FileDialog* dialog = fileDialogs[handle].data()) {
        dialog->closing = true;
        dialog->done(accepted ? QDialog::Accepted : QDialog::Rejected);
    }
}

void DestroyFileDialog(HWND handle) {
    RegisterNativeWidget(handle, nullptr);
    if (auto it = fileDialogs.find(handle); it != fileDialogs.end()) {
        delete it->second.data();
        fileDialogs.erase(it);
    }
}

} // namespace backend
