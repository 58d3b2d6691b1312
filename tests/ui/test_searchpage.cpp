// The search page on a real DATA.mdb, offscreen: control names, the combos,
// a search with captions by position, rows read as scrolled to, read-only
// grids, deletion only after confirmation, export and re-calculation on the
// worker with their messages, and the chart's series, axis rules, zoom and
// colour.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QValueAxis>
#include <ostream>

#include "acquisition/dbstore.h"
#include "acquisition/scheduler.h"
#include "config/config.h"
#include "services/database.h"
#include "services/language.h"
#include "services/utils.h"
#include "support/db_fixture.h"
#include "support/files.h"
#include "support/mail_fixture.h"
#include "support/ui/paint_counter.h"
#include "support/ui/runfolder_fixture.h"
#include "ui/dialogs/form_input.h"
#include "ui/form_main.h"
#include "ui/language/language_form.h"
#include "ui/msgbox.h"
#include "ui/pages/search/searchchart.h"
#include "ui/pages/search/searchmodel.h"
#include "ui/pages/search/searchpage.h"
#include "ui/widgets/orderswitch.h"

// Geometry in failures as x, y, width and height.
static void PrintTo(const QRect &r, std::ostream *os) {
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

const QString kPrj = QStringLiteral("示例工程");

class SearchPageTest : public RunFolderTest {
protected:
    void SetUp() override {
        RunFolderTest::SetUp();
        if (HasFatalFailure()) return;
        myConfig->noWriteXml = true;
        myLanguage = CreateLanguageStore(AppDir + "language.xml", myConfig->RightKey());
        myLanguage->ChangeLanguage("EN");
        conn.Open(AppDir + "DATA.mdb");
        page = new TSearchPage;
        page->resize(1400, 800);
        page->show();
        page->UpdateCbbPrject();
        // The span of the rows below.
        page->dtpckr_startDate->setDate(QDate(2026, 12, 1));
        page->tmpckr_startTime->setTime(QTime(0, 0));
        page->dtpckr_endDate->setDate(QDate(2026, 12, 31));
        page->tmpckr_endTime->setTime(QTime(23, 59, 59));
    }
    void TearDown() override {
        delete page;
        page = nullptr;
        RunFolderTest::TearDown();
    }
    // n raw rows of a device, one a minute from 2026-12-01 08:00.
    void addRows(const QString &id, int n, int value = 500) {
        TDbTransaction tr(conn);
        for (int i = 0; i < n; ++i) {
            TMonitorDataSource d;
            d.datetime = dt::Encode(2026, 12, 1, 8) + i / 1440.0;
            d.devID = id;
            d.batVol = 3600;
            d.chValue.fill(value);
            ASSERT_TRUE(StoreOriginalRow(conn, d));
        }
        tr.Commit();
    }
    void selectDevice(int prjIndex, int devIndex) {
        page->cbb_PrjName->setCurrentIndex(prjIndex);
        page->cbb_PrjNameChange();
        if (devIndex >= 0) page->cbb_DevName->setCurrentIndex(devIndex);
    }
    void search(int tab = 0) {
        page->page_monitorDatas->setCurrentIndex(tab);
        page->btn_SearchClick();
        ASSERT_TRUE(page->WaitIdle());
    }

    TDbConnection conn;
    TSearchPage *page = nullptr;
};

}  // namespace

TEST_F(SearchPageTest, ControlsCarryTheirNames) {
    EXPECT_EQ(page->objectName(), "TabSheet_DatabaseSearch");
    for (const char *name : {"panel_Search",
                             "Image1",
                             "cbb_PrjName",
                             "cbb_DevName",
                             "dtpckr_startDate",
                             "tmpckr_startTime",
                             "Label1",
                             "dtpckr_endDate",
                             "tmpckr_endTime",
                             "swtch_order",
                             "lbl_reCal",
                             "btn_Search",
                             "btn_ExportToExcel",
                             "btn_Del",
                             "btn_reCal",
                             "page_monitorDatas",
                             "TabSheet1",
                             "TabSheet2",
                             "DBGrid_Original",
                             "DBGrid_Physical",
                             "pgbar_Original",
                             "pgbar_Physical",
                             "pmunu_Grid",
                             "Splitter4",
                             "panel_Chart",
                             "panel_ChartContrl",
                             "Splitter5",
                             "Label8",
                             "cbb_AxisY",
                             "chk_ClearLines",
                             "chk_dataFilte",
                             "Label2",
                             "edt_FiltFac",
                             "btn_DrawLine",
                             "Panel1",
                             "Chart1"})
        EXPECT_NE(page->findChild<QObject *>(name), nullptr) << name;
    for (const char *name : {"menu_SelectedAll", "menu_ClearSelected", "menu_SelectedInv"})
        EXPECT_NE(page->pmunu_Grid->findChild<QAction *>(name), nullptr) << name;
    EXPECT_TRUE(page->chk_ClearLines->isChecked());
    EXPECT_TRUE(page->chk_dataFilte->isChecked());
    EXPECT_EQ(page->edt_FiltFac->text(), "5");
    // The order switch is off (descending) and says so in the language.
    EXPECT_FALSE(page->swtch_order->isChecked());
    EXPECT_EQ(page->swtch_order->text(), "Descending");
    page->swtch_order->setChecked(true);
    EXPECT_EQ(page->swtch_order->text(), "Ascending");
}

TEST_F(SearchPageTest, CombosListProjectsAndDevicesWithTheAllItems) {
    ASSERT_EQ(page->cbb_PrjName->count(), 2);
    EXPECT_EQ(page->cbb_PrjName->itemText(0), kPrj);
    EXPECT_EQ(page->cbb_PrjName->itemText(1), "All projects");
    EXPECT_EQ(page->cbb_DevName->count(), 3);
    EXPECT_EQ(page->cbb_DevName->itemText(2), "All devices");
    EXPECT_EQ(page->cbb_DevName->currentIndex(), 0);
    EXPECT_TRUE(page->cbb_DevName->isEnabled());
    selectDevice(1, -1);
    EXPECT_FALSE(page->cbb_DevName->isEnabled());
    EXPECT_EQ(page->cbb_DevName->currentText(), "All devices");
    EXPECT_TRUE(page->CurrentRequest(TSearchTable::Original).allDevices);
    selectDevice(0, 2);
    EXPECT_EQ(page->CurrentRequest(TSearchTable::Original).devIDs, (QStringList{"VARN0001", "VARN0002"}));
}

TEST_F(SearchPageTest, SearchShowsRowsWithCaptionsByPositionAndNumericChartColumns) {
    addRows("VARN0001", 3);
    addRows("VARN0002", 4);
    selectDevice(0, 0);
    search();
    TSearchResultModel *m = page->OriginalModel();
    EXPECT_EQ(m->rowCount(), 3);
    EXPECT_EQ(page->lbl_reCal->text(), "3");
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Time");
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "DeviceID");
    EXPECT_EQ(m->headerData(3, Qt::Horizontal).toString(), "电池电压");
    EXPECT_EQ(m->headerData(7, Qt::Horizontal).toString(), "水位");
    EXPECT_EQ(m->headerData(10, Qt::Horizontal).toString(), "CH04");
    // Descending by default.
    EXPECT_EQ(m->data(m->index(0, 1)).toString(), "2026/12/01 08:02:00");
    // Only the 36 numeric columns can be drawn; the first channel is chosen.
    EXPECT_EQ(page->cbb_AxisY->count(), 36);
    EXPECT_EQ(page->cbb_AxisY->findText("ID"), -1);
    EXPECT_EQ(page->cbb_AxisY->findText("Time"), -1);
    EXPECT_EQ(page->cbb_AxisY->currentText(), "水位");
    // All devices of all projects.
    selectDevice(1, -1);
    search();
    EXPECT_EQ(m->rowCount(), 7);
    // The converted tab has its own result.
    search(1);
    EXPECT_EQ(page->PhysicalModel()->rowCount(), 0);
    EXPECT_EQ(m->rowCount(), 7);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// The grid knows the whole row count once the search has counted, and
// Ctrl+End, the scroll bar's end and PageDown held reach the last row of
// the result; only the pages shown are read, and only a few are kept.
TEST_F(SearchPageTest, TheGridReachesItsLastRowAndKeepsFewPages) {
    addRows("VARN0001", 1441);
    selectDevice(0, 0);
    search();
    TSearchResultModel *m = page->OriginalModel();
    QTableView *grid = page->DBGrid_Original;
    EXPECT_EQ(page->lbl_reCal->text(), "1441");
    ASSERT_EQ(m->rowCount(), 1441);
    EXPECT_FALSE(m->canFetchMore({}));
    // Row r (newest first) is the row of minute 1440 - r.
    auto timeOfRow = [](int r) {
        return QDateTime(QDate(2026, 12, 1), QTime(8, 0)).addSecs(60 * (1440 - r)).toString("yyyy/MM/dd HH:mm:ss");
    };
    auto lastShownRow = [grid] { return grid->rowAt(grid->viewport()->height() - 2); };

    grid->setFocus();
    grid->setCurrentIndex(m->index(0, 1));
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(grid->currentIndex().row(), 1440);
    EXPECT_EQ(lastShownRow(), 1440);
    EXPECT_EQ(m->data(m->index(1440, 1)).toString(), timeOfRow(1440));
    EXPECT_EQ(m->data(m->index(1440, 1)).toString(), "2026/12/01 08:00:00");

    // The scroll bar's end.
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(grid->rowAt(0), 0);
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(lastShownRow(), 1440);

    // PageDown held from the top.
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    for (int k = 0; k < 1441 && grid->currentIndex().row() < 1440; ++k) QTest::keyClick(grid, Qt::Key_PageDown);
    EXPECT_EQ(grid->currentIndex().row(), 1440);

    // Anywhere in the middle, each row its own.
    for (int r : {1439, 1000, 601, 600, 599, 400, 200, 199, 7, 0}) {
        grid->scrollTo(m->index(r, 1));
        EXPECT_EQ(m->data(m->index(r, 1)).toString(), timeOfRow(r)) << r;
        EXPECT_LE(m->CachedPages(), TSearchResultModel::kCachedPages);
    }

    // Ascending, the last row is the newest.
    page->swtch_order->setChecked(true);
    search();
    ASSERT_EQ(m->rowCount(), 1441);
    grid->setCurrentIndex(m->index(0, 1));
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(m->data(grid->currentIndex().siblingAtColumn(1)).toString(), "2026/12/02 08:00:00");
    EXPECT_LE(m->CachedPages(), TSearchResultModel::kCachedPages);
    const QModelIndex cell = m->index(0, 7);
    // Read-only: no value cell is editable and writing one changes nothing.
    EXPECT_FALSE(m->flags(cell) & Qt::ItemIsEditable);
    EXPECT_FALSE(m->setData(cell, 1, Qt::EditRole));
    EXPECT_EQ(m->data(cell).toString(), "500");
    EXPECT_EQ(page->DBGrid_Original->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(page->DBGrid_Physical->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(SearchPageTest, DeletionAsksWithTheCountAndGoesByID) {
    addRows("VARN0001", 5);
    addRows("VARN0002", 5);
    selectDevice(0, 0);
    search();
    TSearchResultModel *m = page->OriginalModel();
    ASSERT_EQ(m->rowCount(), 5);
    const qint64 id1 = m->Row(1)[kColID].toLongLong(), id3 = m->Row(3)[kColID].toLongLong();
    ASSERT_TRUE(m->setData(m->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(m->setData(m->index(3, 0), Qt::Checked, Qt::CheckStateRole));
    QString asked;
    bool answer = false;
    page->confirmationBox = [&](const QString &, const QString &q) {
        asked = q;
        return answer;
    };
    page->btn_DelClick();
    ASSERT_TRUE(page->WaitIdle());
    EXPECT_TRUE(asked.endsWith("2")) << asked.toStdString();
    EXPECT_TRUE(asked.startsWith(GetLanguageMessage(402)));
    EXPECT_EQ(DbCount(conn, kTableOriginal), 10) << "cancelled: nothing goes";
    answer = true;
    page->btn_DelClick();
    ASSERT_TRUE(page->WaitIdle());
    EXPECT_EQ(DbCount(conn, kTableOriginal), 8);
    EXPECT_EQ(conn.QueryInt("SELECT count(*) FROM data_Original WHERE ID IN (?, ?)", {id1, id3}), 0);
    EXPECT_EQ(m->rowCount(), 3);
    EXPECT_EQ(page->lbl_reCal->text(), "3");
    // Without a hook the confirmation form asks, with the count.
    page->confirmationBox = nullptr;
    Form_Confirmation = new TForm_Confirmation;
    ASSERT_TRUE(m->setData(m->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QString shown;
    QTimer::singleShot(0, [&] {
        shown = Form_Confirmation->lbl_Info->text();
        Form_Confirmation->btn_CancelClick();
    });
    page->btn_DelClick();
    EXPECT_EQ(shown, GetLanguageMessage(402) + "1");
    EXPECT_EQ(DbCount(conn, kTableOriginal), 8);
    QTimer::singleShot(0, [&] { Form_Confirmation->btn_OKClick(); });
    page->btn_DelClick();
    EXPECT_EQ(DbCount(conn, kTableOriginal), 7);
    delete Form_Confirmation;
    Form_Confirmation = nullptr;
    EXPECT_EQ(m->rowCount(), 2);
    // Nothing marked: no question, nothing deleted.
    asked.clear();
    page->btn_DelClick();
    EXPECT_TRUE(asked.isEmpty());
    // Mark all of the result (also rows not read yet), then invert: none.
    ASSERT_TRUE(TriggerAction(page, "menu_SelectedAll"));
    EXPECT_EQ(m->MarkedCount(), 2);
    ASSERT_TRUE(TriggerAction(page, "menu_SelectedInv"));
    EXPECT_EQ(m->MarkedCount(), 0);
}

TEST_F(SearchPageTest, ExportReportsSuccessOnlyAfterTheFileIsWritten) {
    addRows("VARN0001", 20);
    selectDevice(0, 0);
    search();
    QString proposed;
    QString target = dir.filePath("export.xls");
    page->saveFileName = [&](const QString &p) {
        proposed = p;
        return target;
    };
    page->btn_ExportToExcelClick();
    ASSERT_TRUE(page->WaitIdle());
    EXPECT_TRUE(proposed.startsWith("DEVVARN0001_OriginalDatas20261201000000_"));
    ASSERT_EQ(boxes, QStringList{GetLanguageMessage(401)});
    const QByteArray bytes = ReadFileBytes(target);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBFID\tTime\tDeviceID\t"));
    EXPECT_EQ(bytes.count('\n'), 21);
    // A file that cannot be written: an error, no success message.
    boxes.clear();
    target = dir.filePath("no/such/folder/export.xls");
    page->btn_ExportToExcelClick();
    ASSERT_TRUE(page->WaitIdle());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(GetLanguageMessage(403)));
    // Cancelled at the dialog: nothing.
    boxes.clear();
    target.clear();
    page->btn_ExportToExcelClick();
    EXPECT_FALSE(page->Busy());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(SearchPageTest, RecalculationReplacesTheConvertedRowsAndShowsThem) {
    addRows("VARN0001", 4, 250);
    {
        TMonitorDataPhysical p;
        p.datetime = dt::Encode(2026, 12, 1, 8);
        p.devID = "VARN0001";
        p.chValue.fill(-1);
        ASSERT_TRUE(StorePhysicalRow(conn, p));
    }
    selectDevice(0, 0);
    // All devices: nothing happens.
    selectDevice(0, 2);
    page->btn_reCalClick();
    EXPECT_FALSE(page->Busy());
    EXPECT_EQ(DbCount(conn, kTablePhysical), 1);
    selectDevice(0, 0);
    page->btn_reCalClick();
    ASSERT_TRUE(page->WaitIdle());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_EQ(page->page_monitorDatas->currentIndex(), 1);
    EXPECT_EQ(DbCount(conn, kTablePhysical), 4);
    // 水位 is [V]/100.
    EXPECT_DOUBLE_EQ(conn.QueryInt("SELECT count(*) FROM data_Physical WHERE CH01 = 2.5"), 4);
    EXPECT_EQ(page->PhysicalModel()->rowCount(), 4);
    EXPECT_EQ(page->PhysicalModel()->data(page->PhysicalModel()->index(0, 7)).toString(), "2.50");
}

// DATA.mdb and its folder read-only for a while (a backup tool, a permission
// change): the page's connection opens read-only meanwhile. The deletion of marked rows
// and the re-calculation fail with their messages, and once the file is
// writable again the same actions work without a restart.
TEST_F(SearchPageTest, DeletionAndRecalculationWorkAgainAfterAReadOnlySpell) {
    addRows("VARN0001", 4, 250);
    selectDevice(0, 0);
    page->confirmationBox = [](const QString &, const QString &) { return true; };
    const QString db = AppDir + "DATA.mdb";
    TSearchResultModel *m = page->OriginalModel();
    {
        TUnwritableFiles unwritable({db, db + "-wal", db + "-shm", dir.path()});
        ASSERT_TRUE(unwritable.Holds()) << "DATA.mdb could not be made unwritable for this process";
        search();  // reading works
        ASSERT_EQ(m->rowCount(), 4);
        ASSERT_TRUE(m->setData(m->index(0, 0), Qt::Checked, Qt::CheckStateRole));
        page->btn_DelClick();
        ASSERT_TRUE(page->WaitIdle());
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(GetLanguageMessage(407))) << boxes[0].toStdString();
        EXPECT_EQ(m->MarkedCount(), 1);
        boxes.clear();
        page->btn_reCalClick();
        ASSERT_TRUE(page->WaitIdle());
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(GetLanguageMessage(405))) << boxes[0].toStdString();
        boxes.clear();
    }
    EXPECT_EQ(DbCount(conn, kTableOriginal), 4);
    EXPECT_EQ(DbCount(conn, kTablePhysical), 0);
    // Writable again: the same clicks, on the result still shown.
    page->page_monitorDatas->setCurrentIndex(0);
    page->btn_DelClick();
    ASSERT_TRUE(page->WaitIdle());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_EQ(DbCount(conn, kTableOriginal), 3);
    EXPECT_EQ(m->rowCount(), 3);
    page->btn_reCalClick();
    ASSERT_TRUE(page->WaitIdle());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_EQ(conn.QueryInt("SELECT count(*) FROM data_Physical WHERE CH01 = 2.5"), 3);
}

TEST_F(SearchPageTest, ChartDrawsTheChosenColumnWithItsUnitAndAxisRules) {
    addRows("VARN0001", 30, 250);
    selectDevice(0, 0);
    page->btn_reCalClick();
    ASSERT_TRUE(page->WaitIdle());  // converted rows, shown on tab 1
    TSearchChart *chart = page->ChartPanel();
    page->chk_dataFilte->setChecked(false);
    page->btn_DrawLineClick();
    ASSERT_TRUE(page->WaitIdle());
    ASSERT_EQ(chart->LineCount(), 1);
    EXPECT_EQ(chart->LineTitle(0), "水位");
    EXPECT_EQ(chart->Series(0)->count(), 30);
    EXPECT_EQ(chart->Series(0)->at(0).y(), 2.5);
    // Oldest first, at the rows' local times.
    EXPECT_NEAR(chart->Series(0)->at(0).x(), double(QDateTime(QDate(2026, 12, 1), QTime(8, 0)).toMSecsSinceEpoch()), 1);
    EXPECT_NEAR(chart->Series(0)->at(29).x(), double(QDateTime(QDate(2026, 12, 1), QTime(8, 29)).toMSecsSinceEpoch()),
                1);
    EXPECT_EQ(chart->AxisMinY(), -10);
    EXPECT_EQ(chart->AxisMaxY(), 10);
    auto *left = qobject_cast<QValueAxis *>(chart->Chart()->axes(Qt::Vertical).value(0));
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->titleText(), "m");
    EXPECT_TRUE(chart->Chart()->title().startsWith(kPrj + "-" + GetLanguageMessage(411) + "(2026/12/01~2026/12/31)"));
    // Kept lines: a second line of another column; on the raw tab no unit.
    page->chk_ClearLines->setChecked(false);
    search(0);
    page->cbb_AxisY->setCurrentIndex(page->cbb_AxisY->findText("电池电压"));
    page->btn_DrawLineClick();
    ASSERT_TRUE(page->WaitIdle());
    ASSERT_EQ(chart->LineCount(), 2);
    EXPECT_EQ(chart->LineTitle(1), "电池电压");
    EXPECT_EQ(left->titleText(), "");
    EXPECT_EQ(chart->AxisMaxY(), 3600);
    EXPECT_EQ(chart->AxisMinY(), -10);
    // A factor that is no number: a message, the chart as it was.
    page->chk_dataFilte->setChecked(true);
    page->edt_FiltFac->setText("");
    page->btn_DrawLineClick();
    EXPECT_FALSE(page->Busy());
    EXPECT_EQ(boxes, QStringList{GetLanguageMessage(406)});
    EXPECT_EQ(chart->LineCount(), 2);
    // A huge factor smooths at once (every window is the whole series).
    page->edt_FiltFac->setText("1000000");
    page->chk_ClearLines->setChecked(true);
    page->btn_DrawLineClick();
    ASSERT_TRUE(page->WaitIdle());
    EXPECT_EQ(chart->LineCount(), 1);
}

TEST_F(SearchPageTest, ChartTitleFollowsALanguageSwitchAtOnce) {
    addRows("VARN0001", 10, 250);
    selectDevice(0, 0);
    search();
    page->chk_dataFilte->setChecked(false);
    page->btn_DrawLineClick();
    ASSERT_TRUE(page->WaitIdle());
    QChart *chart = page->ChartPanel()->Chart();
    const QString span = "(2026/12/01~2026/12/31)";
    ASSERT_EQ(chart->title().toStdString(),
              (kPrj + "-" + myLanguage->GetLanguageMsgStr(411, "strEN") + span).toStdString());
    ASSERT_NE(myLanguage->GetLanguageMsgStr(411, "strCN"), myLanguage->GetLanguageMsgStr(411, "strEN"));
    // The language switched as the main window passes it on, both ways:
    // the title and the time axis follow before anything is drawn again.
    for (const QString lan : {"CN", "EN"}) {
        SCOPED_TRACE(lan.toStdString());
        const QString att = lan == "CN" ? "strCN" : "strEN";
        myLanguage->ChangeLanguage(lan);
        page->languageChanged();
        EXPECT_EQ(chart->title().toStdString(),
                  (kPrj + "-" + myLanguage->GetLanguageMsgStr(411, att) + span).toStdString());
        EXPECT_EQ(page->ChartPanel()->TimeAxis()->titleText(), myLanguage->GetLanguageMsgStr(412, att));
        EXPECT_EQ(page->ChartPanel()->LineTitle(0), "水位");
    }
    // A title set as plain text is no drawing's: a switch leaves it.
    page->ChartPanel()->SetTitle("Plain");
    myLanguage->ChangeLanguage("CN");
    page->languageChanged();
    EXPECT_EQ(chart->title(), "Plain");
}

TEST(SearchChart, AxisRulesFollowTheLargestAndSmallestValues) {
    struct Case {
        std::vector<double> y;
        double min, max;
    };
    const std::vector<Case> cases = {
        {{}, -10, 10},          {{-5, 0, 5}, -10, 10}, {{3, 25}, -10, 25},
        {{-30, -20}, -30, -20}, {{-40, 50}, -40, 50},  {{9.99, -9.99}, -10, 10},
    };
    for (const Case &c : cases) {
        TSearchChart chart;
        std::vector<double> x;
        for (size_t i = 0; i < c.y.size(); ++i) x.push_back(46000 + i / 24.0);
        chart.AddLine("v", x, c.y);
        EXPECT_EQ(chart.AxisMinY(), c.min);
        EXPECT_EQ(chart.AxisMaxY(), c.max);
    }
}

TEST(SearchChart, LongLinesAreDrawnReducedAndZoomShowsDetail) {
    TSearchChart chart;
    chart.resize(1000, 400);
    chart.show();
    const int n = 100000;
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = dt::Encode(2026, 1, 1) + i / 1440.0;
        y[i] = (i % 97) - 48;
    }
    chart.AddLine("v", x, y);
    QCoreApplication::processEvents();
    chart.Redraw();
    EXPECT_EQ(chart.PointsHeld(), n);
    EXPECT_LT(chart.PointsDrawn(), 4 * 1000 + 10);
    EXPECT_GT(chart.PointsDrawn(), 100);
    // The extremes of the data stay on the reduced line.
    double lo = 1e9, hi = -1e9;
    for (const QPointF &p : chart.Series(0)->points()) {
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
    }
    EXPECT_EQ(lo, -48);
    EXPECT_EQ(hi, 48);
    const double span = chart.SpanEnd() - chart.SpanStart();
    chart.Zoom(1000);
    EXPECT_NEAR(chart.SpanEnd() - chart.SpanStart(), span / 1000, 1);
    // About 100 minutes are visible: every point of them is drawn.
    EXPECT_LT(chart.PointsDrawn(), 110);
    EXPECT_GT(chart.PointsDrawn(), 95);
    chart.Pan(0.5);
    chart.ResetZoom();
    EXPECT_NEAR(chart.SpanEnd() - chart.SpanStart(), span, 1);
    QTemporaryDir d;
    EXPECT_TRUE(chart.SavePng(d.filePath("c.png")));
    EXPECT_TRUE(ReadFileBytes(d.filePath("c.png")).startsWith("\x89PNG"));
    EXPECT_FALSE(chart.SavePng(d.filePath("no/such/c.png")));
    chart.ClearLines();
    EXPECT_EQ(chart.LineCount(), 0);
    EXPECT_EQ(chart.PointsHeld(), 0);
}

TEST_F(SearchPageTest, ChartColourComesFromThePalette) {
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, QColor(10, 20, 30));
    page->setPalette(pal);
    page->SetChartBackColor();
    EXPECT_EQ(page->ChartPanel()->BackColor(), QColor(10, 20, 30));
    EXPECT_EQ(page->ChartPanel()->Chart()->titleBrush().color(), QColor(245, 235, 225));
}

TEST_F(SearchPageTest, InTheMainWindowItsTextsFollowTheLanguage) {
    TimerTicks = 0;
    auto *f = new TForm_Main;
    f->onClosed = [](int) {};
    f->FormShow();  // the example configuration's language: CN
    TSearchPage *p = f->searchPage();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->objectName(), "TabSheet_DatabaseSearch");
    EXPECT_EQ(p->btn_Search->text(), "检索");
    EXPECT_EQ(p->swtch_order->text(), "逆序");
    ASSERT_EQ(p->cbb_PrjName->count(), 2);
    EXPECT_EQ(p->cbb_PrjName->itemText(1), "全部项目");
    EXPECT_EQ(p->page_monitorDatas->tabText(1), "物理图据");
    // The chart's time axis is titled in the language from the start, before
    // anything is drawn.
    EXPECT_EQ(p->ChartPanel()->TimeAxis()->titleText(), myLanguage->GetLanguageMsgStr(412, "strCN"));
    myConfig->SetLanguage("EN");
    myLanguage->ChangeLanguage("EN");
    f->ApplyLanguageKeywords();
    EXPECT_EQ(p->btn_Search->text(), "Search");
    EXPECT_EQ(p->swtch_order->text(), "Descending");
    EXPECT_EQ(p->cbb_PrjName->itemText(1), "All projects");
    EXPECT_EQ(p->page_monitorDatas->tabText(0), "Raw data");
    EXPECT_EQ(p->chk_ClearLines->text(), "Clear the chart first");
    EXPECT_EQ(p->edt_FiltFac->text(), "5");
    EXPECT_EQ(p->ChartPanel()->TimeAxis()->titleText(), "Time");
    EXPECT_EQ(p->ChartPanel()->ValueAxis()->titleText(), "MPa");
    // Activation after the start-up takes the chart colour from the window's
    // palette.
    TimerTicks = 1;
    f->FormActivate();
    EXPECT_EQ(p->ChartPanel()->BackColor(), f->palette().color(QPalette::Window));
    f->close();
    delete f;
}

TEST_F(SearchPageTest, CancelledWorkChangesNothingAndSaysNothing) {
    addRows("VARN0001", 20000, 250);
    selectDevice(0, 0);
    search();
    const QString target = dir.filePath("cancelled.xls");
    page->saveFileName = [&](const QString &) { return target; };
    page->btn_ExportToExcelClick();
    ASSERT_TRUE(page->Busy());
    EXPECT_TRUE(page->btn_CancelWork->isVisibleTo(page));
    EXPECT_FALSE(page->btn_Search->isEnabled());
    page->CancelWork();
    ASSERT_TRUE(page->WaitIdle());
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    EXPECT_FALSE(page->btn_CancelWork->isVisibleTo(page));
    EXPECT_TRUE(page->btn_Search->isEnabled());

    page->btn_reCalClick();
    ASSERT_TRUE(page->Busy());
    page->CancelWork();
    ASSERT_TRUE(page->WaitIdle());
    EXPECT_EQ(DbCount(conn, kTablePhysical), 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// While work goes on, the active tab's bar shows it; once the work is done,
// the page rests: its bars are painted no more while nothing changes. The
// style animates a busy bar as long as it is shown, and goes on animating a
// bar once busy that is then set to its minimum. The bar is painted busy
// at once here, as it is when the work takes a while.
TEST_F(SearchPageTest, ProgressBarsRestOnceTheWorkIsDone) {
    ASSERT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));  // the program's style
    addRows("VARN0001", 50, 250);
    selectDevice(0, 0);
    page->saveFileName = [&](const QString &) { return dir.filePath("rest.xls"); };
    TPaintCounter counter({page->pgbar_Original, page->pgbar_Physical});
    struct Step {
        const char *what;
        int tab;
        std::function<void()> start;
    } steps[] = {
        {"a search", 0, [&] { page->btn_SearchClick(); }},
        {"a search of the converted rows", 1, [&] { page->btn_SearchClick(); }},
        // Converts on tab 0, then searches tab 1.
        {"a re-calculation", 0, [&] { page->btn_reCalClick(); }},
        {"an export", 1, [&] { page->btn_ExportToExcelClick(); }},
        {"a chart", 1, [&] { page->btn_DrawLineClick(); }},
        {"a cancelled export", 0,
         [&] {
             page->btn_ExportToExcelClick();
             page->CancelWork();
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        page->page_monitorDatas->setCurrentIndex(step.tab);
        QProgressBar *bar = step.tab == 0 ? page->pgbar_Original : page->pgbar_Physical;
        step.start();
        ASSERT_TRUE(page->Busy());
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->maximum(), 0);  // busy
        bar->repaint();
        ASSERT_TRUE(page->WaitIdle());
        QTest::qWait(100);  // the paints of the end of the work
        counter.Reset();
        QTest::qWait(600);
        EXPECT_EQ(counter.Paints(page->pgbar_Original), 0);
        EXPECT_EQ(counter.Paints(page->pgbar_Physical), 0);
        boxes.clear();
    }
}

// The bar under a grid keeps its place while it is hidden: the grid the
// operator reads neither shrinks when a job starts nor grows when it ends.
// Only the layouts run between the looks; the job's end stays queued until
// WaitIdle.
TEST_F(SearchPageTest, GridsKeepTheirPlaceWhileTheBarShowsAndHides) {
    addRows("VARN0001", 50, 250);
    selectDevice(0, 0);
    for (int tab : {0, 1}) {
        SCOPED_TRACE(tab);
        page->page_monitorDatas->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        QTableView *grid = tab == 0 ? page->DBGrid_Original : page->DBGrid_Physical;
        QProgressBar *bar = tab == 0 ? page->pgbar_Original : page->pgbar_Physical;
        auto place = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return QRect(grid->mapTo(page, QPoint(0, 0)), grid->size());
        };
        const QRect before = place();
        ASSERT_FALSE(bar->isVisible());
        ASSERT_GT(before.height(), 0);
        page->btn_SearchClick();
        ASSERT_TRUE(page->Busy());
        ASSERT_TRUE(bar->isVisible());
        EXPECT_EQ(place(), before);
        ASSERT_TRUE(page->WaitIdle());
        ASSERT_FALSE(bar->isVisible());
        EXPECT_EQ(place(), before);
    }
}

TEST_F(SearchPageTest, NarrowScreensStackTheButtonsTwoByTwo) {
    page->UseCompactButtons();
    page->resize(1300, 800);
    QCoreApplication::processEvents();
    for (QPushButton *b : {page->btn_Search, page->btn_ExportToExcel, page->btn_Del, page->btn_reCal})
        EXPECT_EQ(b->size(), QSize(105, 30)) << b->objectName().toStdString();
    EXPECT_EQ(page->btn_ExportToExcel->x(), page->btn_Search->x());
    EXPECT_GT(page->btn_ExportToExcel->y(), page->btn_Search->y());
    EXPECT_EQ(page->btn_reCal->x(), page->btn_Del->x());
    EXPECT_GT(page->btn_reCal->y(), page->btn_Del->y());
    EXPECT_GT(page->btn_Del->x(), page->btn_Search->x());
    EXPECT_EQ(page->btn_Del->y(), page->btn_Search->y());
}

// The time axis shows as many labels as fit whole between its ticks, at
// any width of the chart (the 1366-pixel screen leaves it narrow), before
// and after a drawing.
TEST_F(SearchPageTest, TimeAxisLabelsFitTheChartsWidth) {
    TSearchChart *chart = page->ChartPanel();
    QDateTimeAxis *axis = chart->TimeAxis();
    const QFontMetrics fm(axis->labelsFont());
    auto check = [&](int pageWidth) {
        SCOPED_TRACE(pageWidth);
        page->resize(pageWidth, 768);
        // The plot area follows the resize once the layouts have run.
        QChartView *view = chart->ChartView();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return qAbs(chart->Chart()->size().width() - view->viewport()->width()) < 2 &&
                       chart->Chart()->plotArea().width() > 0;
            },
            2000));
        QCoreApplication::processEvents();
        const double plot = chart->Chart()->plotArea().width();
        const int ticks = axis->tickCount();
        EXPECT_GE(ticks, 2);
        EXPECT_LE(ticks, 6);
        if (ticks < 2) return ticks;
        const double span = double(axis->max().toMSecsSinceEpoch() - axis->min().toMSecsSinceEpoch());
        for (int i = 0; i < ticks; ++i) {
            const QDateTime at = axis->min().addMSecs(qint64(span * i / (ticks - 1)));
            const int need = fm.horizontalAdvance(at.toString(axis->format()));
            EXPECT_GE(plot / (ticks - 1), need) << "label " << i << " is cut: " << plot << " px for " << ticks;
        }
        return ticks;
    };
    const int narrow = check(700);
    check(1066);
    const int wide = check(2400);
    EXPECT_EQ(wide, 6);
    EXPECT_LT(narrow, wide);
    // With a line drawn, the same.
    chart->AddLine("CH01", {dt::Encode(2026, 12, 1), dt::Encode(2026, 12, 2)}, {1, 2});
    check(700);
}
