// The panel as the user sees it: every text of the template in full in the chosen font, no two
// controls taking the same clicks, the quality lists readable open and closed. Run as a Japanese
// session would (the desktop's font names then come in Japanese).

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <cstdlib>

#include "dialog/settings_panel.h"
#include "dialog_test_support.h"
#include "platform/win/backend.h"
#include "platform/win/qt/native_window.h"

namespace {

// Initialised before main, so the locale is in the environment before a test creates the
// application and its fonts.
const bool japaneseSession = [] {
    setenv("LANG", "ja_JP.UTF-8", 1);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    return true;
}();

using PanelLayoutTest = DialogTest;

// The panel's widget, shown (offscreen), so its children are laid out as on a screen.
QWidget* ShowPanel(HWND panel) {
    // A zero handle or a window without a widget comes back as nullptr, which the callers assert
    // on.
    QWidget* widget = panel ? NativeWidget(panel) : nullptr;
    if (widget)
        widget->show();
    return widget;
}

// The room a widget gives its text, in the style it is drawn with.
QRect TextRoom(QWidget* w) {
    // initFrom copies the general state such as rectangle, font metrics and direction, but not the
    // text. That is set by hand, and the style then answers for the widget as it is drawn.
    if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        return radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        // The label has to be among the requested parts, as the style places the title in relation
        // to the frame.
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.lineWidth = 1;
        option.textAlignment = box->alignment();
        // Cut to the box itself, so a title running past its edge is measured by the part that can
        // be seen.
        return box->style()
            ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box)
            .intersected(box->rect());
    }
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->contentsRect();
    // Other kinds get an empty rectangle. Combo boxes and sliders never come this far, because
    // TextOf gives them no text; a kind with text but no branch here would fail the width check.
    return {};
}

// QAbstractButton covers radio and push buttons together, since both keep their text there.
QString TextOf(QWidget* w) {
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* box = qobject_cast<QGroupBox*>(w))
        return box->title();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    return {};
}

bool TakesClicks(QWidget* w) {
    // Group boxes and labels are left out: a group box surrounds other controls, and counting it
    // would report an overlap for each of them.
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QSlider*>(w);
}

// Checks that the two Japanese face names lead to fonts of the right kind, which the width
// measurements of the next tests build on.
TEST_F(PanelLayoutTest, TheTemplateFaceStandsInProportionalAndTheFixedFaceFixed) {
    ASSERT_TRUE(EnsureApplication());
    struct Case {
        const char* face;
        DWORD pitch;
        bool proportional;
    } cases[] = {{"ＭＳ Ｐゴシック", VARIABLE_PITCH, true}, {"ＭＳ ゴシック", FIXED_PITCH, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        QFont font(QString::fromStdString(backend::ResolveFace(c.face, c.pitch)));
        font.setPixelSize(12);
        QFontMetrics metrics(font);
        // In a fixed font the narrow and the wide letter advance equally, so differing widths mean
        // a proportional one.
        EXPECT_EQ(metrics.horizontalAdvance('i') != metrics.horizontalAdvance('W'), c.proportional);
        // QFontInfo names the family really in use, not the one asked for, so a silent
        // substitution shows up.
        EXPECT_TRUE(QFontInfo(font).family().contains(QStringLiteral("IPA")))
            << QFontInfo(font).family().toStdString();
    }
}

// Goes through the four modes by clicking their radios, measures the text of the visible controls
// against the room the style leaves, and then compares the clickable rectangles in pairs.
TEST_F(PanelLayoutTest, EveryTextFitsItsControlAndNoTwoControlsShareAClickInAnyMode) {
    HWND p = OpenPanel();
    QWidget* panelWidget = ShowPanel(p);
    ASSERT_NE(panelWidget, nullptr);
    const QString standIn = QString::fromStdString(backend::ResolveFace("ＭＳ Ｐゴシック", 0));
    for (int mode = 0; mode <= 3; ++mode) {
        // The mode radios have consecutive ids, 1000 to 1003, in the order of the modes.
        ClickControl(Item(p, 1000 + mode));
        // Pending show, hide and layout events have to be handled before visibility and geometry
        // are read.
        QCoreApplication::processEvents();
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<std::pair<int, QRect>> clickable;
        for (const DialogItemTemplate& item : kPanelTemplate.items) {
            HWND control = Item(p, item.id);
            QWidget* w = NativeWidget(control);
            // This id does not identify a single control, so the box is found by its title
            // instead.
            if (item.id == IDC_STATIC) // the one group box without an id
                for (QGroupBox* box : panelWidget->findChildren<QGroupBox*>())
                    if (box->title() == QString::fromUtf8(item.text))
                        w = box;
            // Hidden controls belong to other modes and may occupy the same place, so they take no
            // part in the measurements.
            if (!w || !w->isVisible())
                continue;
            SCOPED_TRACE("control " + std::to_string(item.id));
            const QString text = TextOf(w);
            if (!text.trimmed().isEmpty()) {
                // Both sides go through QFontInfo, so the families actually used are compared and
                // not the requested names.
                EXPECT_EQ(QFontInfo(w->font()).family(), QFontInfo(QFont(standIn)).family());
                const int needed = QFontMetrics(w->font()).horizontalAdvance(text);
                const QRect room = TextRoom(w);
                EXPECT_GE(room.width(), needed) << text.toStdString();
                // Enough width is not sufficient by itself: room reaching outside the widget would
                // still be cut off.
                EXPECT_TRUE(w->rect().contains(room)) << text.toStdString();
            }
            if (TakesClicks(w))
                clickable.emplace_back(item.id, w->geometry());
        }
        for (size_t i = 0; i < clickable.size(); ++i)
            for (size_t j = i + 1; j < clickable.size(); ++j)
                EXPECT_FALSE(clickable[i].second.intersects(clickable[j].second))
                    << clickable[i].first << " and " << clickable[j].first;
    }
}

TEST_F(PanelLayoutTest, EachListShowsEveryLabelOpenAndTheChosenLabelsStartClosed) {
    HWND p = OpenPanel();
    QWidget* panelWidget = ShowPanel(p);
    ASSERT_NE(panelWidget, nullptr);
    struct Case {
        int mode;
        int list;
        // The wav and wma lists are known to hold 24 and 16 entries. The mp3 list comes from the
        // encoder, so its number is just a lower bound.
        size_t minimumEntries;
    } cases[] = {{ToWav, kWavList, 24}, {ToMp3, kMp3List, 100}, {ToWma, kWmaList, 16}};
    // CheckRadioButton moves the mark without a click. The wav list takes notice when the mode
    // radio is clicked in the loop, so this has to come first.
    CheckRadioButton(p, kRadioKeepQuality, kRadioSetQuality, kRadioSetQuality);
    for (const Case& c : cases) {
        SCOPED_TRACE("list " + std::to_string(c.list));
        ClickControl(Item(p, 1000 + c.mode));
        auto* combo = qobject_cast<QComboBox*>(NativeWidget(Item(p, c.list)));
        ASSERT_NE(combo, nullptr);
        ASSERT_TRUE(combo->isVisible());
        ASSERT_GE(static_cast<size_t>(combo->count()), c.minimumEntries);

        // The rows get their real rectangles when the popup is open and laid out, so it is shown
        // before measuring.
        combo->showPopup();
        QCoreApplication::processEvents();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(view->isVisible());
        const QFontMetrics metrics(view->font());
        // An item's text is drawn with the focus margin and one more pixel at either side. A
        // margin of 2 gives 2 * (2 + 1) = 6 pixels to add to the text width.
        const int margin =
            2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
        for (int i = 0; i < combo->count(); ++i) {
            const QModelIndex index = combo->model()->index(i, 0);
            EXPECT_GE(view->visualRect(index).width(),
                      metrics.horizontalAdvance(combo->itemText(i)) + margin)
                << combo->itemText(i).toStdString();
        }
        combo->hidePopup();

        // As the user picks: the box takes the entry, then reports the choice.
        for (int i : {0, combo->count() / 2, combo->count() - 1}) {
            combo->setCurrentIndex(i);
            // setCurrentIndex does not send this signal, which Qt reserves for a choice by the
            // user, so the test sends it itself.
            emit combo->activated(i);
            QCoreApplication::processEvents();
            const std::string label = combo->itemText(i).toStdString();
            EXPECT_EQ(GetDlgItemText(p, c.list), label);
            // Just an editable combo box has a line edit; it is the part that may scroll a long
            // label.
            QLineEdit* edit = combo->lineEdit();
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->text().toStdString(), label);
            const QRect field = edit->contentsRect();
            // One pixel inside the left edge the cursor position must be 0. If the field had
            // scrolled to show the end of the label, a later character would stand there.
            EXPECT_EQ(edit->cursorPositionAt(QPoint(field.left() + 1, field.center().y())), 0)
                << label << " shows from its start";
        }
    }
}

} // namespace
