#include "MachineTypeInfo.h"

const MachineTypeInfo machineTypeInfo[machineTypeCount] = {
    {5, 0},  {29, 2}, {51, 2}, {0, 0},  {6, 2},  {9, 2},  {16, 2}, {2, 1}, {1, 3},
    {6, 0},  {8, 0},  {5, 0},  {10, 0}, {3, 0},  {5, 0},  {2, 0},  {5, 0}, {5, 0},
    {10, 0}, {6, 0},  {0, 0},  {18, 0}, {9, 0},  {0, 0},  {0, 0},
};
