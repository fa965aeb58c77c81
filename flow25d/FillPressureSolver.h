#pragma once
// Pressure solves of the fill steps. The matrix is laid out over the whole model once; unfilled
// nodes sit on the diagonal with 1 and no coupling, so the front stands at pressure 0. The default
// mode keeps one factorisation of the whole model in one fill-reducing order, adds each node filled
// since as a row of it (an exact low-rank update, far cheaper than a factorisation), and uses it
// to precondition a conjugate-gradient solve warm-started from the last solution: exact in one
// iteration while the conductances stand still. It refactorises when the conductances have drifted
// so far that the iterations pile up. The elements that joined last drift fastest, so the nodes of
// those that moved most since the factorisation form a band that each preconditioning step solves
// exactly around the kept factor. With drifting conductances, a factorisation of the filled part
// afresh by supernodes every solve can cost less than the iterations and the refactorisations
// together; counted work decides.

#include <cstdint>
#include <memory>
#include <vector>

struct FlowModel;

enum class FillSolveMode : int32_t {
    /// Preconditioned CG on a kept factorisation that filled nodes are added to; once conductances
    /// drift, a factorisation of the filled part afresh every solve where counted work says it
    /// costs less.
    Incremental = 0,
    /// A factorisation in the kept order for every solve.
    Refactor = 1,
    /// A new analysis and factorisation for every solve (reference).
    Fresh = 2,
    /// Incremental without its factorisations of the filled part afresh: the kept factor and its
    /// iterations serve every solve, drifting or not.
    KeptFactor = 3,
};

enum class FillSolveStatus : int32_t { Ok = 0, NotFactorable = 1, Failed = 2 };

struct FillSolveStats {
    int32_t solves = 0;
    int32_t factorisations = 0;
    int32_t analyses = 0;
    /// Conjugate-gradient iterations over all solves.
    int64_t iterations = 0;
    double factorSeconds = 0.0;
    /// Entries of the factors summed over the factorisations (their mean measures the fill).
    double factorEntries = 0.0;
    double analysisSeconds = 0.0;
    /// Adding the nodes filled since to the kept factor.
    int64_t rowsAdded = 0;
    /// Seconds in the kept factor's solves.
    double keptSolveSeconds = 0.0;
    double rowSeconds = 0.0;
    double solveSeconds = 0.0;
    /// Choosing and factorising the preconditioner's band, and its nodes summed over the solves.
    double bandSeconds = 0.0;
    int64_t bandNodes = 0;
    /// Solves by a factorisation of the filled part afresh, by supernodes (counted in
    /// `factorisations` too).
    int32_t exactSolves = 0;
};

class FillPressureSolver {
public:
    FillPressureSolver();
    ~FillPressureSolver();
    FillPressureSolver(const FillPressureSolver&) = delete;
    FillPressureSolver& operator=(const FillPressureSolver&) = delete;

    /// Lays out the whole model's pattern; the model's segments, elements and node count are read.
    void Init(const FlowModel& model, FillSolveMode mode);
    /// Solves with the current conductances over the filled nodes and inflow at `inlet`; `pressure`
    /// (one entry per model node) gets the solution, 0 at unfilled nodes.
    /// `elements`, when given, lists (in element order) every element with a filled corner.
    /// `elementsStill`: no element's conductance changed since the last solve, so only the
    /// elements around the nodes filled since are looked at.
    FillSolveStatus Solve(const FlowModel& model, const std::vector<uint8_t>& filled, int32_t inlet,
                          double inflow, std::vector<double>& pressure,
                          const std::vector<int32_t>* elements = nullptr, bool elementsStill = false);

    const FillSolveStats& Stats() const;
    /// Residual of the iterative solves as a share of the inflow (after Init, which resets it).
    void SetTolerance(double share);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
