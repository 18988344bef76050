#pragma once

// The three access modes; each value is the mode's row in the password dialog.
// Declared at global scope so signal signatures name it unqualified.
enum AccessMode : int { Administrator = 0, SuperUser = 1, EndUser = 2 };
