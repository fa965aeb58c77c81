/*
 * Moves solids between memory and STEP files and places them by a matrix. The functions share no
 * state and report alike: a bool plus a message that is emptied on success. Writing goes through a
 * temporary file that replaces the target only after the STEP writer has succeeded, and reading is
 * left to a child process.
 */
#include "scene/StepExport.h"

#include <cerrno>
#include <cmath>

#include <BRepBuilderAPI_Transform.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <Standard_Failure.hxx>
#include <gp_Trsf.hxx>

#include "geometry/AtomicFile.h"
#include "geometry/StepImport.h"

bool WriteStepFile(const TopoDS_Shape& shape, const std::string& path, std::string& message)
{
    // Set up front so that every early return already carries it; known system reasons are
    // appended.
    message = "Failed to write: " + path;
    if (shape.IsNull() || path.empty()) return false;
    AtomicFileWriter file(path);
    if (!file.IsOpen()) {
        message += " (" + WriteFailureReason(file.Error()) + ")";
        return false;
    }
    // The STEP writer opens the file by name: it writes the temporary one.
    const std::string temp = file.HandOver();
    bool ok = false;
    // The writer says only that it failed; the system's reason is left in errno.
    int reason = 0;
    try {
        STEPControl_Writer writer;
        if (writer.Transfer(shape, STEPControl_AsIs) == IFSelect_RetDone) {
            // Cleared so that an error left by an earlier call is not reported as the cause, and
            // read straight after Write before another call can change it. A failed Transfer or an
            // exception leaves reason at 0, and the message then names no cause.
            errno = 0;
            ok = writer.Write(temp.c_str()) == IFSelect_RetDone;
            reason = errno;
        }
    } catch (const Standard_Failure&) {
        ok = false;
    }
    if (!ok) {
        if (reason != 0) message += " (" + WriteFailureReason(reason) + ")";
        return false;
    }
    // Reached only with a completely written temporary file; the earlier returns skip it, so the
    // target is not replaced.
    if (!file.Commit()) {
        message += " (" + WriteFailureReason(file.Error()) + ")";
        return false;
    }
    message.clear();
    return true;
}

bool ReadStepShape(const std::string& path, TopoDS_Shape& shape, std::string& message)
{
    message = "Failed to re-read: " + path;
    // In a child process: a hostile file must not take the program down.
    if (ReadStepIsolated(path, shape) != StepReadOutcome::Done) return false;
    message.clear();
    return true;
}

bool TransformShapeByMatrix(const TopoDS_Shape& shape, const glm::mat4& m, TopoDS_Shape& out, std::string& message)
{
    // Clearing comes before the shape is read, so shape and out must be different objects.
    out.Nullify();
    message.clear();
    if (shape.IsNull()) {
        message = "There is no shape to place.";
        return false;
    }
    double a[3][4];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            // glm indexes the column first, hence the swapped indices. The fourth row is not read.
            a[r][c] = m[c][r];
            if (!std::isfinite(a[r][c])) {
                message = "The body's placement is not a finite transformation.";
                return false;
            }
        }
    // Columns of a similarity have one common length and are mutually orthogonal;
    // anything else would be silently orthogonalised (or refused) by Open CASCADE.
    double len2[3];
    for (int c = 0; c < 3; ++c) len2[c] = a[0][c] * a[0][c] + a[1][c] * a[1][c] + a[2][c] * a[2][c];
    // Mean squared column length, the square of the scale. The tolerances below are relative to
    // it, so they hold for any size: scale 2 gives 4 and allows a deviation of 0.0004. Scales 1, 1
    // and 1.1 give 1, 1 and 1.21 with mean 1.07, and the matrix is refused.
    const double s2 = (len2[0] + len2[1] + len2[2]) / 3.0;
    bool similar = s2 > 1e-18;
    for (int c = 0; c < 3 && similar; ++c) {
        if (std::abs(len2[c] - s2) > 1e-4 * s2) similar = false;
        // Pairs the columns 0-1, 1-2 and 2-0. The determinant's sign is not tested, so mirrors
        // pass.
        const int d = (c + 1) % 3;
        const double dot = a[0][c] * a[0][d] + a[1][c] * a[1][d] + a[2][c] * a[2][d];
        if (std::abs(dot) > 1e-4 * s2) similar = false;
    }
    if (!similar) {
        message = "The body's placement is not a rotation with a uniform, non-zero scale.";
        return false;
    }
    try {
        gp_Trsf trsf;
        trsf.SetValues(a[0][0], a[0][1], a[0][2], a[0][3], a[1][0], a[1][1], a[1][2], a[1][3], a[2][0], a[2][1],
                       a[2][2], a[2][3]);
        // The last argument asks for copied geometry, so the result does not share it with the
        // source.
        BRepBuilderAPI_Transform transform(shape, trsf, Standard_True);
        if (!transform.IsDone()) {
            message = "The solid could not be moved to its placement.";
            return false;
        }
        out = transform.Shape();
    } catch (const Standard_Failure& failure) {
        out.Nullify();
        const char* detail = failure.GetMessageString();
        message = std::string("The solid could not be moved to its placement: ") + (detail ? detail : "");
        return false;
    }
    return !out.IsNull();
}
