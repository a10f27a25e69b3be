#pragma once
// WrapVerticalGrid: a vertically scrolling list of rows of ColumnLimit cells that recycles
// NeedRow rows of cell objects over the rows 0 to MaxRow (see WrapGrid.h).
//
// Cell i stands at (c * CellWidth, -r * CellHeight, 0) with r = i div ColumnLimit and
// c = i - ColumnLimit * r; the real index of a cell is row * ColumnLimit + column, read
// back from its position.
#include "ui/WrapGrid.h"

namespace brimble {

class WrapVerticalGrid : public WrapGrid {
public:
    WrapVerticalGrid() : WrapGrid(true) {}

    int ColumnLimit = 4;
    int NeedRow = 7;
    int MaxRow = 0;

protected:
    int perLine() const override { return ColumnLimit; }
    int needLines() const override { return NeedRow; }
    int maxLine() const override { return MaxRow; }
    const char* perLineName() const override { return "ColumnLimit"; }
    const char* typeName() const override { return "WrapVerticalGrid"; }
};

}  // namespace brimble
