/* Names of value types and units as the cloud's payloads carry them. */
#include "qxcmi.h"

#include <string.h>

const QXCMI_ValueTableRowTag valueTypes[] = {
  {"Non", 0}, {"integer", 1}, {"double", 2}, {"bool", 3}, {"string", 4}, {NULL, 0},
};

const QXCMI_ValueTableRowTag valueUnits[] = {
  {"No_Unit", 0},
  {"SI.ElectricCurrent.AMPERE", 1},
  {"SI.DataAmount.BIT", 2},
  {"SI.LuminousIntensity.CANDELA", 3},
  {"SI.Temperature.CELSIUS", 4},
  {"SI.ElectricCapacitance.FARAD", 5},
  {"SI.Mass.KILOGRAM", 6},
  {"SI.Frequency.HERTZ", 7},
  {"SI.Energy.JOULE", 8},
  {"SI.Length.METER", 9},
  {"SI.Velocity.METERS_PER_SECOND", 10},
  {"SI.Acceleration.METERS_PER_SQUARE_SECOND", 11},
  {"SI.AmountOfSubstance.MOLE", 12},
  {"SI.Force.NEWTON", 13},
  {"SI.ElectricResistance.OHM", 14},
  {"SI.Pressure.PASCAL", 15},
  {"SI.Angle.RADIAN", 16},
  {"SI.Duration.SECOND", 17},
  {"SI.Area.SQUARE_METRE", 18},
  {"SI.ElectricPotential.VOLT", 19},
  {"SI.Power.WATT", 20},
  {"NoSI.Dimensionless.DECIBEL", 21},
  {"NoSI.Dimensionless.PERCENT", 22},
  {NULL, 0},
};

/* Numbers outside a table give NULL rather than reading past its end: the
 * callers pass only table values, but a stray number must not crash. */
static const char* NameOf(const QXCMI_ValueTableRowTag* table, int number)
{
  if (number < 0)
    return NULL;
  for (int i = 0; table[i].name != NULL; ++i)
    if (i == number)
      return table[i].name;
  return NULL;
}

static int NumberOf(const QXCMI_ValueTableRowTag* table, const char* name)
{
  if (name == NULL)
    return 0;
  for (int i = 0; table[i].name != NULL; ++i)
    if (strcmp(table[i].name, name) == 0)
      return table[i].number;
  return 0;
}

const char* GetValueTypeStr(QXCMI_ValueTypeTag type) { return NameOf(valueTypes, (int)type); }
const char* GetValueUnitStr(QXCMI_ValueUnitTag unit) { return NameOf(valueUnits, (int)unit); }
QXCMI_ValueTypeTag GetValueTypeFromStr(const char* name) { return (QXCMI_ValueTypeTag)NumberOf(valueTypes, name); }
QXCMI_ValueUnitTag GetValueUnitFromStr(const char* name) { return (QXCMI_ValueUnitTag)NumberOf(valueUnits, name); }
