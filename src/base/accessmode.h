#pragma once

// The three access modes; each value is the mode's row in the password dialog.
// Declared at global scope so signal signatures name it unqualified.
enum AccessMode : int { Administrator = 0, SuperUser = 1, EndUser = 2 };

// A table row's entry for a mode, of a row with one field per mode
// (`administrator`, `superUser`, `endUser`).
template<class Row> auto entryFor(const Row &row, AccessMode mode) -> decltype(row.administrator)
{
    switch (mode) {
    case SuperUser:
        return row.superUser;
    case EndUser:
        return row.endUser;
    case Administrator:
        break;
    }
    return row.administrator;
}
