// The file dialog's list as the user meets it: which files the first filter shows and the order
// they come in.

#include <QAbstractItemModel>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "dialog_test_support.h"

namespace {

namespace fs = std::filesystem;

// The toolkit keeps the file dialog's state (the list's sort among it) in the user's
// configuration; each test process gets a folder of its own for it.
const fs::path configHome = [] {
    const fs::path dir =
        fs::temp_directory_path() / ("open_dialog_view_config_" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    return dir;
}();

class OpenDialogViewTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        dir = fs::temp_directory_path() / ("open_dialog_view_" + std::to_string(getpid()));
        fs::create_directories(dir);
        GetSettings().initialDir = dir.string();
    }
    void TearDown() override {
        DialogTest::TearDown();
        fs::remove_all(dir);
        fs::remove_all(configHome);
    }
    void Make(const std::string& name, size_t bytes = 1) {
        std::ofstream(dir / name) << std::string(bytes, 'x');
    }
    static QTreeView* FileList() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
    }
    // The names the list shows, in its order, once it holds `expected` rows (or the wait ends).
    static std::vector<std::string> ShownNames(QTreeView* view, size_t expected) {
        std::vector<std::string> names;
        WaitFor(
            [&] {
                names.clear();
                QAbstractItemModel* model = view->model();
                for (int r = 0; r < model->rowCount(view->rootIndex()); ++r)
                    names.push_back(
                        model->index(r, 0, view->rootIndex()).data().toString().toStdString());
                return names.size() >= expected;
            },
            std::chrono::seconds(10),
            [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
        return names;
    }
    fs::path dir;
};

TEST_F(OpenDialogViewTest, TheFirstFilterShowsEveryFileTheProgramConverts) {
    // Every extension any mode reads, in either case; what no mode reads stays hidden.
    const std::vector<std::string> shown = {
        "a.aac", "a.asf",  "a.avi", "a.cda", "a.flac", "a.flv",  "a.m2p", "a.m2ts",
        "a.m4a", "a.m4v",  "a.mka", "a.mkv", "a.mov",  "a.mp2",  "a.mp3", "a.mp4",
        "a.mpa", "a.mpeg", "a.mpg", "a.mts", "a.ogg",  "a.opus", "a.ts",  "a.vob",
        "a.wav", "a.webm", "a.wma", "a.wmv", "B.MKV",  "B.Opus"};
    for (const std::string& name : shown)
        Make(name);
    Make("notes.txt");
    Make("cover.jpg");
    std::vector<std::string> names;
    ASSERT_FALSE(RunDialog([&](HWND dialog, HWND) {
        QTreeView* view = FileList();
        ASSERT_NE(view, nullptr);
        names = ShownNames(view, shown.size());
        CancelDialog(dialog);
    }));
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = shown;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(OpenDialogViewTest, TheListOpensSortedByNameWhateverItWasSortedByLastTime) {
    // Names in one order, sizes in another: each sort the header can claim has its own order.
    Make("a.wav", 3000);
    Make("b.wav", 10);
    Make("c.wav", 200);
    const std::map<std::pair<int, Qt::SortOrder>, std::vector<std::string>> orders = {
        {{0, Qt::AscendingOrder}, {"a.wav", "b.wav", "c.wav"}},
        {{0, Qt::DescendingOrder}, {"c.wav", "b.wav", "a.wav"}},
        {{1, Qt::AscendingOrder}, {"b.wav", "c.wav", "a.wav"}},
        {{1, Qt::DescendingOrder}, {"a.wav", "c.wav", "b.wav"}}};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "after the user sorted by size");
        std::pair<int, Qt::SortOrder> sort{-1, Qt::AscendingOrder};
        std::vector<std::string> names;
        ASSERT_FALSE(RunDialog([&](HWND dialog, HWND) {
            QTreeView* view = FileList();
            ASSERT_NE(view, nullptr);
            // The list fills first and sorts a turn later: wait until it is in the order its
            // header claims.
            WaitFor(
                [&] {
                    sort = {view->header()->sortIndicatorSection(),
                            view->header()->sortIndicatorOrder()};
                    names = ShownNames(view, 3);
                    auto it = orders.find(sort);
                    return it != orders.end() && it->second == names;
                },
                std::chrono::seconds(10),
                [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
            // The user clicks the size column's header before cancelling.
            view->header()->setSortIndicator(1, Qt::DescendingOrder);
            QCoreApplication::processEvents();
            CancelDialog(dialog);
        }));
        EXPECT_EQ(sort.first, 0) << "the sort mark is on the name column";
        EXPECT_EQ(sort.second, Qt::AscendingOrder);
        EXPECT_EQ(names, orders.at({0, Qt::AscendingOrder}));
    }
}

} // namespace
