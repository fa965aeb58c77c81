#pragma once

// Turns a material record into the complete SI inputs of a simulation run.
// Never fails: each value is taken, derived or left generic, and every value
// not taken straight from the record gets a note.

#include "materials/MaterialRecords.h"
#include "materials/SimulationInputs.h"

#include <string>

/// 2 amorphous ("amorph" anywhere, ASCII case ignored), 1 semi-crystalline
/// ("semi" or "crystal"), else 0.
int ClassifyStructure(const std::string& structure);

InjectionInputs DeriveInjectionInputs(const InjectionMaterial& material);
MouldInputs DeriveMouldInputs(const MouldMaterial& material);
