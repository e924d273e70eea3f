// Writes the seed corpus of the load fuzzer into the folder given (made when
// missing): small datafiles and streams made by the engine itself, covering
// every type, the integer widths, memos, nested and recursive subviews, files
// after several commits in both writing modes, a datafile behind other bytes,
// the other byte order and the old layout. Each seed is checked to open
// undamaged; the exit status is 1 when one does not.
//   make_seeds DIR
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "qv/bytes.h"
#include "qv/property.h"
#include "qv/storage.h"
#include "qv/view.h"

namespace {

std::string gFolder;
int gCount = 0;
bool gFailed = false;

// Writes the seed and checks that it opens undamaged, with views.
void Put(const char* name, const Image& bytes) {
  {
    c7_Storage storage(*new ImageStrategy(bytes, true), true, 0);
    std::string dump = DumpStorage(storage);
    if (storage.IsDamaged() || (dump == "|" && std::strcmp(name, "empty") != 0)) {
      std::fprintf(stderr, "seed %s does not open as made: %s\n", name, dump.c_str());
      gFailed = true;
    }
  }
  std::string path = gFolder + "/seed-" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return;
  }
  if (!bytes.empty())
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  ++gCount;
}

Image Saved(c7_Storage& storage) {
  ImageStream out;
  storage.SaveTo(out);
  return out.Bytes();
}

c7_IntProp pI("i"), pN("n"), pX("x");
c7_LongProp pL("l");
c7_FloatProp pF("f");
c7_DoubleProp pD("d");
c7_StringProp pS("s"), pT("t"), pName("name");
c7_BytesProp pB("b");
c7_ViewProp pSub("sub"), pKids("kids");

std::string Text(unsigned seed, int length) {
  std::string out(length, '\0');
  for (int i = 0; i < length; ++i)
    out[i] = (char)((seed * 31 + i * 7) % 5 == 0 ? 0 : 'a' + (seed + i) % 26);
  return out;
}

void AddKids(c7_View kids, int depth, unsigned seed) {
  for (int k = 0; k < 2; ++k) {
    c7_Row row;
    pName(row) = ("n" + std::to_string(seed) + "." + std::to_string(depth * 2 + k)).c_str();
    int at = kids.Add(row);
    if (depth > 0)
      AddKids(pKids(kids[at]), depth - 1, seed + k);
  }
}

// Every type, a nested subview, a recursive tree and an empty view.
void FillSample(c7_Storage& storage, int rows, unsigned seed) {
  c7_View all = storage.GetAs("all[i:I,l:L,f:F,d:D,s:S,b:B,sub[n:I,t:S]]");
  for (int r = 0; r < rows; ++r) {
    c7_Row row;
    pI(row) = (int32_t)(seed * 1000003u + r * 65537u);
    pL(row) = (int64_t)0x123456789ABCLL * (r + 1) + seed;
    pF(row) = 1.5f * r + seed;
    pD(row) = 3.25 * r - seed;
    pS(row) = ("row " + std::to_string(r)).c_str();
    std::string blob = Text(seed + r, r % 4 * 3);
    pB(row) = c7_Bytes(blob.data(), (int)blob.size());
    int at = all.Add(row);
    c7_View sub = pSub(all[at]);
    for (int k = 0; k < r % 3; ++k) {
      c7_Row item;
      pN(item) = k * 100 + r;
      pT(item) = (std::string(k + 1, 'x') + std::to_string(r)).c_str();
      sub.Add(item);
    }
  }
  c7_View tree = storage.GetAs("tree[name:S,kids[^]]");
  c7_Row top;
  pName(top) = "root";
  tree.Add(top);
  AddKids(pKids(tree[0]), 1, seed);
  storage.GetAs("empty[n:I,t:S]");
}

void Change(c7_Storage& storage, int step) {
  c7_View all = storage.View("all");
  switch (step % 3) {
    case 0:
      if (all.GetSize() > 0)
        pI(all[0]) = 777 + step;
      break;
    case 1: {
      c7_Row row;
      pS(row) = ("added " + std::to_string(step)).c_str();
      all.Add(row);
      break;
    }
    default:
      if (all.GetSize() > 1)
        all.RemoveAt(1);
      break;
  }
}

// An image after commits in mode, starting from prefix (bytes of another
// file), with a change before every commit after the first.
Image Committed(int mode, int commits, const Image& prefix = Image()) {
  ImageStrategy* image = new ImageStrategy(prefix, true);
  c7_Storage storage(*image, true, mode);
  FillSample(storage, 3, 1);
  storage.Commit();
  for (int step = 1; step < commits; ++step) {
    Change(storage, step);
    storage.Commit();
  }
  return image->Bytes();
}

// Every 4-byte run equal to value in native order is reversed.
void Reverse(Image& bytes, uint32_t value) {
  unsigned char native[4];
  std::memcpy(native, &value, 4);
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], native, 4) == 0)
      for (int j = 0; j < 4; ++j)
        bytes[i + j] = native[3 - j];
}

Image FromHex(const char* hex) {
  Image out;
  int high = -1;
  for (const char* p = hex; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9')
      v = *p - '0';
    else if (*p >= 'A' && *p <= 'F')
      v = *p - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back((unsigned char)(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  gFolder = argv[1];
  mkdir(gFolder.c_str(), 0755);

  {
    c7_Storage storage;
    Put("empty", Saved(storage));
  }
  {
    c7_Storage storage;
    c7_View v = storage.GetAs("v[x:I]");
    v.Add(pX[5]);
    Put("one-int", Saved(storage));
  }
  {
    c7_Storage storage;
    FillSample(storage, 4, 3);
    Put("sample-stream", Saved(storage));
  }
  Put("commit-1", Committed(1, 1));
  Put("commit-1x3", Committed(1, 3));
  Put("commit-2x3", Committed(2, 3));
  Put("after-text", Committed(1, 2, Image(100, 't')));

  // Integer columns of every width, strings and empty values.
  {
    c7_Storage storage;
    c7_View w = storage.GetAs("w[a:I,b:I,c:I,d:I,e:I,f:I,l:L,s:S,t:B]");
    static const int32_t kLimits[] = {1, 3, 15, 127, 32767, 0x7FFFFFFF};
    const c7_IntProp ints[] = {c7_IntProp("a"), c7_IntProp("b"), c7_IntProp("c"),
                               c7_IntProp("d"), c7_IntProp("e"), c7_IntProp("f")};
    for (int r = 0; r < 40; ++r) {
      int at = w.Add(c7_Row());
      for (int c = 0; c < 6; ++c)
        ints[c](w[at]) =
            (int32_t)((r * 2654435761u) % ((int64_t)kLimits[c] + 1)) - (c == 5 && r % 2 ? 7 : 0);
      pL(w[at]) = (int64_t)r << (r % 60);
      if (r % 3 == 0)
        pS(w[at]) = Text(r, r % 9).c_str();
    }
    Put("widths", Saved(storage));
  }

  // Subviews five deep.
  {
    c7_Storage storage;
    c7_View top = storage.GetAs("deep[n:I,sub[n:I,sub[n:I,sub[n:I,sub[n:I,t:S]]]]]");
    c7_View at = top;
    for (int level = 0; level < 5; ++level) {
      int row = at.Add(pN[level + 1]);
      if (level < 4)
        at = pSub(at[row]);
      else
        pT(at[row]) = "bottom";
    }
    Put("deep", Saved(storage));
  }

  // A memo: a blob above the size that always lives apart.
  {
    c7_Storage storage;
    c7_View big = storage.GetAs("big[b:B,s:S]");
    std::string blob = Text(9, 10001);
    c7_Row row;
    pB(row) = c7_Bytes(blob.data(), (int)blob.size());
    pS(row) = "short";
    big.Add(row);
    big.Add(pS["second"]);
    Put("memo", Saved(storage));
  }

  // The other byte order: a file written by a big-endian machine.
  {
    c7_Storage storage;
    c7_View v = storage.GetAs("v[x:I,y:S]");
    v.Add(pX[0x11223344]);
    v.Add(pX[0x55667788]);
    Image bytes = Saved(storage);
    Reverse(bytes, 0x11223344);
    Reverse(bytes, 0x55667788);
    std::swap(bytes[0], bytes[1]);
    Put("flipped", bytes);
  }

  // The old layout: header at 0, root at 16; v[x:I,s:S] with 2 rows, x's
  // column 2 bytes at 8 (7 and 9), s's strings 6 bytes at 10.
  Put("old-layout", FromHex("4A4C1A80 10000000 0709 61620063 6400 80 8A"
                            "765B783A 492C733A 535D"  // v[x:I,s:S]
                            "82 82 88 86 8A"));
  std::printf("%d seeds in %s\n", gCount, gFolder.c_str());
  return gFailed ? 1 : 0;
}
