#pragma once
// Forced failures of single steps of the parting checks, for the tests that show
// no material is lost when a step fails. All off in the program.

struct PartingCheckFaults {
    /// The solid distance computation reports "not done".
    bool distanceNotDone = false;
    /// The solid cut of a region out of its source half fails.
    bool solidRegionCut = false;
    /// Mesh unions fail.
    bool meshUnion = false;
    /// The mesh difference of a region out of its source half fails.
    bool meshRegionCut = false;
    /// Mesh pockets skip the facet walk and come from the mesh difference.
    bool pocketsByDifference = false;
};

/// The process-wide switches (tests set and reset them).
PartingCheckFaults& PartingCheckFaultSwitches();
