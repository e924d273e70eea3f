// Random row operations on a view with a column of every type, mirrored in a
// plain model and compared cell by cell after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/sequence.h"
#include "qv/property.h"
#include "qv/reference.h"
#include "qv/view.h"

namespace {

// Applies the same random change to a c7_View and to a vector of RowModel, then demands that both
// hold the same data. The test body draws an operation, the chosen helper draws its arguments and
// performs it on view and rows alike, and CheckAll reads the whole view back. All choices come
// from one generator seeded with the test parameter, so adding, dropping or reordering a draw
// changes every later step of a run. The helpers for existing rows return at once when there are
// none, which leaves it to the inserts to fill an empty view.
struct SubRow {
  int32_t k = 0;
  std::string t;
};

struct RowModel {
  int32_t i = 0;
  int64_t l = 0;
  float f = 0;
  double d = 0;
  std::string s;
  std::string b;
  std::vector<SubRow> v;
};

class RandomViewTest : public ::testing::TestWithParam<unsigned> {
 protected:
  RandomViewTest() : random(GetParam()) {}

  // Answers a value from 0 to n - 1. For n of 0 or less it answers 0 without drawing, so no caller
  // can divide by zero.
  int Below(int n) { return n <= 0 ? 0 : (int)(random() % (unsigned)n); }

  // Mostly short values, sometimes longer than a column segment, sometimes
  // long enough to be kept in a column of their own.
  int RandomLength() {
    // One draw in ten each gives 4097 to 7096, 10001 to 14000 and exactly 0; the other seven give
    // 0 to 59.
    switch (Below(10)) {
      case 0:
        return 4097 + Below(3000);
      case 1:
        return 10001 + Below(4000);
      case 2:
        return 0;
      default:
        return Below(60);
    }
  }

  std::string RandomText() {
    std::string text(RandomLength(), 'a');
    // Letters only, so a text never holds a zero byte and passes whole through c_str().
    for (char& c : text)
      c = (char)('a' + Below(26));
    return text;
  }

  std::string RandomBlob() {
    std::string blob(RandomLength(), 0);
    // Any byte value can occur, zero included, which is why blobs travel with an explicit size.
    for (char& c : blob)
      c = (char)Below(256);
    return blob;
  }

  RowModel RandomRow() {
    RowModel row;
    row.i = (int32_t)random();
    // In a third of the rows the value is replaced by one from -2 to 2, so zero and small negative
    // numbers turn up often.
    if (Below(3) == 0)
      row.i = Below(5) - 2;
    // The generator's values are unsigned, so the low half cannot spread a sign over the high
    // half.
    row.l = ((int64_t)random() << 32) | random();
    row.f = (float)Below(100000) / 7;
    row.d = (double)(int32_t)random() / 3;
    row.s = RandomText();
    row.b = RandomBlob();
    int kids = Below(4);
    for (int k = 0; k < kids; ++k)
      row.v.push_back(SubRow{(int32_t)Below(1000), RandomText().substr(0, 20)});
    return row;
  }

  c7_View SubviewOf(const std::vector<SubRow>& rows) {
    c7_View view;
    for (const SubRow& sub : rows) {
      c7_Row row;
      pK(row) = sub.k;
      pT(row) = sub.t.c_str();
      view.Add(row);
    }
    return view;
  }

  c7_Bytes BytesOf(const std::string& text) { return c7_Bytes(text.data(), (int)text.size()); }

  // A free-standing row holding model's values, properties in column order.
  c7_Row RowOf(const RowModel& model) {
    c7_Row row;
    pI(row) = model.i;
    pL(row) = model.l;
    pF(row) = model.f;
    pD(row) = model.d;
    pS(row) = model.s.c_str();
    pB(row) = BytesOf(model.b);
    pV(row) = SubviewOf(model.v);
    return row;
  }

  void InsertRows() {
    // The position may equal the row count, which appends. All 1 to 3 new rows are equal.
    int at = Below((int)rows.size() + 1), count = 1 + Below(3);
    RowModel model = RandomRow();
    view.InsertAt(at, RowOf(model), count);
    rows.insert(rows.begin() + at, count, model);
  }

  void InsertCopyOfOwnRow() {
    if (rows.empty())
      return;
    int from = Below((int)rows.size()), at = Below((int)rows.size() + 1), count = 1 + Below(2);
    // The source row lies in the view that is growing, and it moves itself when at is not above
    // from.
    view.InsertAt(at, view[from], count);
    // Copied while rows still has its old numbering, in which from was drawn.
    RowModel model = rows[from];
    rows.insert(rows.begin() + at, count, model);
  }

  void RemoveRows() {
    if (rows.empty())
      return;
    int at = Below((int)rows.size());
    // Never reaches past the last row: with one row left from at on, Below(1) is 0 and the count
    // is 1; otherwise it is 1 or 2.
    int count = 1 + Below(std::min(2, (int)rows.size() - at));
    view.RemoveAt(at, count);
    rows.erase(rows.begin() + at, rows.begin() + at + count);
  }

  void MoveRow() {
    if (rows.empty())
      return;
    int from = Below((int)rows.size()), to = Below((int)rows.size() + 1);
    view.Seq()->Move(from, to);
    RowModel model = rows[from];
    rows.erase(rows.begin() + from);
    // The target counts rows as they were before the move, so it drops by one when the erased row
    // lay in front of it. Moving row 1 to 4 inserts at 3; a target of from or from + 1 changes
    // nothing.
    rows.insert(rows.begin() + (to > from ? to - 1 : to), model);
  }

  void AssignRow() {
    if (rows.empty())
      return;
    int target = Below((int)rows.size());
    if (Below(2) == 0) {
      // The source may be the target itself, so assigning a row to itself is covered too.
      int source = Below((int)rows.size());
      view[target] = view[source];
      rows[target] = RowModel(rows[source]);
    } else {
      RowModel model = RandomRow();
      view.SetAt(target, RowOf(model));
      rows[target] = model;
    }
  }

  void SetCell() {
    if (rows.empty())
      return;
    int r = Below((int)rows.size());
    RowModel& model = rows[r];
    RowModel fresh = RandomRow();
    c7_RowRef row = view[r];
    // Seven cases replace one column each; the eighth edits the existing subview in place.
    switch (Below(8)) {
      case 0:
        pI(row) = model.i = fresh.i;
        break;
      case 1:
        pL(row) = model.l = fresh.l;
        break;
      case 2:
        pF(row) = model.f = fresh.f;
        break;
      case 3:
        pD(row) = model.d = fresh.d;
        break;
      case 4:
        model.s = fresh.s;
        pS(row) = model.s.c_str();
        break;
      case 5:
        model.b = fresh.b;
        pB(row) = BytesOf(model.b);
        break;
      case 6:
        model.v = fresh.v;
        pV(row) = SubviewOf(model.v);
        break;
      default:
        ChangeSubview(row, model);
        break;
    }
  }

  void ChangeSubview(const c7_RowRef& row, RowModel& model) {
    // The view obtained here has to share the rows stored in the parent cell: nothing is written
    // back, yet CheckAll expects the edit when it fetches the cell again.
    c7_View sub = pV(row);
    SubRow fresh{(int32_t)Below(1000), RandomText().substr(0, 10)};
    // An empty subview has no row to change, so it always gets an insertion.
    if (model.v.empty() || Below(2) == 0) {
      int at = Below((int)model.v.size() + 1);
      c7_Row subRow;
      pK(subRow) = fresh.k;
      pT(subRow) = fresh.t.c_str();
      sub.InsertAt(at, subRow);
      model.v.insert(model.v.begin() + at, fresh);
    } else {
      int at = Below((int)model.v.size());
      pK(sub[at]) = model.v[at].k = fresh.k;
    }
  }

  void ModifyBlob() {
    if (rows.empty())
      return;
    int r = Below((int)rows.size());
    std::string& blob = rows[r].b;
    long off = Below((int)blob.size() + 1);
    std::string data = RandomBlob().substr(0, 50);
    // An insertion (diff equal to the data's size) or an overwrite that
    // extends the blob as far as the data reaches.
    long overshoot = off + (long)data.size() - (long)blob.size();
    int diff = Below(3) == 0 && overshoot <= 0 ? (int)data.size() : 0;
    if (overshoot > 0)
      diff = (int)overshoot;
    ASSERT_TRUE(pB(view[r]).Modify(BytesOf(data), off, diff));
    // Empty data also lands here with diff 0, and inserting nothing leaves the blob as it is. Data
    // written at the very end has a positive overshoot and goes to replace, which then appends it.
    if (diff == (int)data.size() && overshoot <= 0)
      blob.insert(off, data);
    else
      blob.replace(off, data.size(), data);
  }

  void CheckAll(int step) {
    // The sizes are settled first, because the loops below index both sides with the same numbers.
    ASSERT_EQ((int)rows.size(), view.GetSize()) << "step " << step;
    ASSERT_EQ(7, view.NumProperties()) << "step " << step;
    for (int r = 0; r < (int)rows.size(); ++r) {
      const RowModel& model = rows[r];
      c7_RowRef row = view[r];
      ASSERT_EQ(model.i, (int32_t)pI(row)) << "step " << step << " row " << r;
      ASSERT_EQ(model.l, (int64_t)pL(row)) << "step " << step << " row " << r;
      // Widening a float to double is exact, so this comparison needs no tolerance.
      ASSERT_EQ((double)model.f, (double)pF(row)) << "step " << step << " row " << r;
      ASSERT_EQ(model.d, (double)pD(row)) << "step " << step << " row " << r;
      ASSERT_EQ(model.s, (const char*)pS(row)) << "step " << step << " row " << r;
      c7_Bytes blob = pB(row);
      // Built from pointer and size, so bytes after a zero are compared as well.
      ASSERT_EQ(model.b, std::string((const char*)blob.Contents(), blob.Size()))
          << "step " << step << " row " << r;
      c7_View sub = pV(row);
      ASSERT_EQ((int)model.v.size(), sub.GetSize()) << "step " << step << " row " << r;
      for (int k = 0; k < sub.GetSize(); ++k) {
        ASSERT_EQ(model.v[k].k, (int32_t)pK(sub[k])) << "step " << step << " row " << r;
        ASSERT_EQ(model.v[k].t, (const char*)pT(sub[k])) << "step " << step << " row " << r;
      }
    }
  }

  std::mt19937 random;
  c7_IntProp pI{"i"};
  c7_LongProp pL{"l"};
  c7_FloatProp pF{"f"};
  c7_DoubleProp pD{"d"};
  c7_StringProp pS{"s"};
  c7_BytesProp pB{"b"};
  c7_ViewProp pV{"v"};
  c7_IntProp pK{"k"};
  c7_StringProp pT{"t"};
  c7_View view;
  std::vector<RowModel> rows;
};

TEST_P(RandomViewTest, EveryCellFollowsTheModel) {
  // The outer parentheses matter: assignment binds tighter than the comma, so without them view
  // would receive the first column alone.
  view = (((((((c7_View(pI), pL), pF), pD), pS), pB), pV));
  for (int step = 0; step < 2000; ++step) {
    // Above 24 rows the draw stops at 5, which leaves out the inserting cases 6 to 8. As one step
    // adds at most 3 rows, the view never exceeds 27.
    switch (Below(rows.size() > 24 ? 6 : 9)) {
      case 0:
        RemoveRows();
        break;
      case 1:
        MoveRow();
        break;
      case 2:
        AssignRow();
        break;
      case 3:
      case 4:
        SetCell();
        break;
      case 5:
        ModifyBlob();
        break;
      case 6:
        InsertCopyOfOwnRow();
        break;
      default:
        InsertRows();
        break;
    }
    CheckAll(step);
    // A failed ASSERT only leaves the helper it stands in, so the loop has to stop itself before
    // view and model drift further apart.
    if (HasFatalFailure())
      return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomViewTest, ::testing::Values(1u, 2u, 3u));

}  // namespace
