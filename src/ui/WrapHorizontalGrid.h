#pragma once
// WrapHorizontalGrid: a horizontally scrolling list of columns of RowLimit cells that
// recycles NeedColumn columns of cell objects over the columns 0 to MaxColumn (see
// WrapGrid.h).
//
// Cell i stands at (column * CellWidth, (RowLimit * column - i) * CellHeight, 0) with
// column = i div RowLimit; the real index of a cell is column * RowLimit + row, read back
// from its position.
#include "ui/WrapGrid.h"

namespace brimble {

class WrapHorizontalGrid : public WrapGrid {
public:
    WrapHorizontalGrid() : WrapGrid(false) {}

    int RowLimit = 4;
    int NeedColumn = 7;
    int MaxColumn = 0;

protected:
    int perLine() const override { return RowLimit; }
    int needLines() const override { return NeedColumn; }
    int maxLine() const override { return MaxColumn; }
    const char* perLineName() const override { return "RowLimit"; }
    const char* typeName() const override { return "WrapHorizontalGrid"; }
};

}  // namespace brimble
