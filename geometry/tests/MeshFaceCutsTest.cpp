#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/MeshFaceCuts.h"

namespace {

using MeshFaceCuts::kNew;
using MeshFaceCuts::Meetings;
using MeshFaceCuts::Operand;
using MeshFaceCuts::Piece;

struct Soup {
    std::vector<double> vertices;
    std::vector<uint32_t> indices;
    const double* At(uint32_t v) const { return &vertices[3 * size_t(v)]; }
    size_t Faces() const { return indices.size() / 3; }
};

using V3 = std::array<double, 3>;
V3 Sub(const double* a, const double* b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Det(const double* a, const double* b, const double* c, const double* d) {
    return Dot(Sub(a, d), Cross(Sub(b, d), Sub(c, d)));
}

// Segment p-q meets triangle abc, touching included (plain doubles: the cases below
// keep every sign far from zero unless it is exactly zero).
bool SegmentMeets(const double* p, const double* q, const double* a, const double* b, const double* c) {
    const double dp = Det(a, b, c, p), dq = Det(a, b, c, q);
    if ((dp > 0 && dq > 0) || (dp < 0 && dq < 0)) return false;
    const double s1 = Det(p, q, a, b), s2 = Det(p, q, b, c), s3 = Det(p, q, c, a);
    return !((s1 > 0 || s2 > 0 || s3 > 0) && (s1 < 0 || s2 < 0 || s3 < 0));
}

bool FacesMeet(const Soup& a, uint32_t fa, const Soup& b, uint32_t fb) {
    const uint32_t* ia = &a.indices[3 * size_t(fa)];
    const uint32_t* ib = &b.indices[3 * size_t(fb)];
    for (int k = 0; k < 3; ++k) {
        if (SegmentMeets(a.At(ia[k]), a.At(ia[(k + 1) % 3]), b.At(ib[0]), b.At(ib[1]), b.At(ib[2]))) return true;
        if (SegmentMeets(b.At(ib[k]), b.At(ib[(k + 1) % 3]), a.At(ia[0]), a.At(ia[1]), a.At(ia[2]))) return true;
    }
    return false;
}

Meetings Meet(const Soup& a, const Soup& b) {
    Meetings m;
    m.start.push_back(0);
    for (uint32_t fa = 0; fa < a.Faces(); ++fa) {
        for (uint32_t fb = 0; fb < b.Faces(); ++fb)
            if (FacesMeet(a, fa, b, fb)) m.faces.push_back(fb);
        m.start.push_back(uint32_t(m.faces.size()));
    }
    return m;
}

// The box [x0, x1] x [y0, y1] x [z0, 0]: its top, two triangles, in the plane z = 0.
Soup Box(double x0, double y0, double z0, double x1, double y1) {
    Soup s;
    for (int k = 0; k < 8; ++k)
        s.vertices.insert(s.vertices.end(), {k & 1 ? x1 : x0, k & 2 ? y1 : y0, k & 4 ? 0.0 : z0});
    // Each side as two triangles, outward.
    const uint32_t quads[6][4] = {{4, 5, 7, 6}, {0, 2, 3, 1}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) s.indices.insert(s.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    return s;
}

// A closed prism of n sides and radius r around the segment p-q, its caps as fans.
Soup Prism(const V3& p, const V3& q, double r, int n) {
    const V3 axis = Sub(q.data(), p.data());
    const V3 side = std::fabs(axis[2]) < 0.9 * std::sqrt(Dot(axis, axis)) ? V3{0, 0, 1} : V3{1, 0, 0};
    V3 u = Cross(axis, side), v = Cross(axis, u);
    const double lu = std::sqrt(Dot(u, u)), lv = std::sqrt(Dot(v, v));
    Soup s;
    for (const V3* c : {&p, &q})
        for (int k = 0; k < n; ++k) {
            const double a = 2 * 3.14159265358979323846 * k / n + 0.1;
            for (int d = 0; d < 3; ++d)
                s.vertices.push_back((*c)[d] + r * (std::cos(a) * u[d] / lu + std::sin(a) * v[d] / lv));
        }
    for (uint32_t k = 0; k < uint32_t(n); ++k) {
        const uint32_t k1 = (k + 1) % uint32_t(n), m = uint32_t(n);
        s.indices.insert(s.indices.end(), {k, k1, m + k1, k, m + k1, m + k});
    }
    for (uint32_t k = 1; k + 1 < uint32_t(n); ++k) {
        s.indices.insert(s.indices.end(), {0, k + 1, k});
        s.indices.insert(s.indices.end(), {uint32_t(n), uint32_t(n) + k, uint32_t(n) + k + 1});
    }
    return s;
}

constexpr size_t kSome = size_t(-1);

// The closed tetrahedron p, q, r, s.
Soup Tetra(const V3& p, const V3& q, const V3& r, const V3& s) {
    Soup t;
    for (const V3* v : {&p, &q, &r, &s}) t.vertices.insert(t.vertices.end(), v->begin(), v->end());
    t.indices = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
    return t;
}

int ExactSmall(const double* a, const double* b, const double* c, const double* d) {
    const double v = Det(a, b, c, d);
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

double Area(const V3& a, const V3& b, const V3& c) {
    const V3 n = Cross(Sub(b.data(), a.data()), Sub(c.data(), a.data()));
    return 0.5 * std::sqrt(Dot(n, n));
}

}  // namespace

// Faces crossed in general position are cut into triangles that tile each face (the
// areas add up, every triangle faces the face's way), with 2i + b + 1 triangles for
// i points inside and b on the edges; faces a crossing touches exactly at a vertex
// or along an edge in their plane are left to the exact corefinement.
TEST(MeshFaceCuts, GeneralCrossingsAreCutAndTouchingsAreLeft) {
    const Soup box = Box(-5, -5, -5, 20, 20);  // its top's diagonal runs along y = x
    const struct {
        const char* name;
        Soup other;
        size_t left;          // faces left to the exact corefinement, or kSome for at least one
        bool exact;           // exact signs (the determinant in doubles, exact for these small halves)
        size_t touching = 0;  // pairs of faces that only touch at a point
    } cases[] = {
        {"oblique prism across the top's diagonal", Prism({-1, 4, -1.8}, {16, 12, 2}, 1.5, 6), 0, false},
        {"steep prism", Prism({6, 5, -2}, {7, 6.5, 3}, 2.0, 9), 0, false},
        {"prism corner on the top",
         [] {
             Soup s = Prism({-1, 4, -1.8}, {16, 12, 2}, 1.5, 6);
             s.vertices[3 * 7 + 2] = 0.0;
             return s;
         }(),
         kSome, true},
        {"prism cap in the top", Prism({3, 8, -2}, {3, 8, 0}, 1.0, 5), kSome, true},
        // The curve closes inside one top triangle: that one is left, the prism is cut.
        {"prism through one face only", Prism({12, 2, -1}, {12, 2, 1}, 1.0, 7), 1, false},
        // Edge P-Q crosses the top's diagonal at (8.5, 8.5, 0), both in the plane x = y:
        // cut with exact signs, left without.
        {"edge across the diagonal in its plane", Tetra({8, 8, -1}, {9, 9, 1}, {12, 5, -1}, {5, 10, 1}), 0, true, 2},
        // Its corner P on the top's corner: P-Q crosses the top, the rest of the faces
        // at P only touch the box there.
        {"tetrahedron on the top's corner", Tetra({-5, -5, 0}, {3, 2, 1.5}, {2, 4, -2}, {4, -1, -1}), 0, true, 10},
        {"the same without exact signs", Tetra({8, 8, -1}, {9, 9, 1}, {12, 5, -1}, {5, 10, 1}), kSome, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Soup* soups[2] = {&box, &c.other};
        const Meetings meet[2] = {Meet(box, c.other), Meet(c.other, box)};
        const Operand ops[2] = {{&box.vertices, &box.indices, &meet[0]},
                                {&c.other.vertices, &c.other.indices, &meet[1]}};
        std::vector<uint32_t> faces[2];
        for (int s = 0; s < 2; ++s)
            for (uint32_t f = 0; f < soups[s]->Faces(); ++f) faces[s].push_back(f);
        const std::vector<uint32_t>* const lists[2] = {&faces[0], &faces[1]};
        std::vector<Piece> pieces[2];
        std::vector<uint8_t> left[2];
        MeshFaceCuts::CutFaces(ops, lists, 3, c.exact ? ExactSmall : nullptr, pieces, left);
        size_t leftCount = 0, crossed = 0;
        for (int s = 0; s < 2; ++s)
            for (uint32_t f = 0; f < soups[s]->Faces(); ++f) {
                leftCount += left[s][f];
                crossed += meet[s].start[f + 1] != meet[s].start[f];
            }
        ASSERT_GT(crossed, 4u);
        if (c.left == kSome) {
            EXPECT_GT(leftCount, 0u);
            // A face only leaves when it has a crossing in doubt.
            for (int s = 0; s < 2; ++s)
                for (uint32_t f = 0; f < soups[s]->Faces(); ++f)
                    if (left[s][f]) EXPECT_NE(meet[s].start[f + 1], meet[s].start[f]);
            continue;
        }
        EXPECT_EQ(leftCount, c.left);
        if (c.left) continue;
        // Per operand face: area and count of its triangles, and its points.
        for (int s = 0; s < 2; ++s) {
            const Soup& soup = *soups[s];
            std::vector<double> area(soup.Faces(), 0.0);
            std::vector<size_t> tris(soup.Faces(), 0), inner(soup.Faces(), 0), onEdge(soup.Faces(), 0);
            size_t curve = 0;
            std::vector<MeshFaceCuts::NodeKey> keys;
            for (const Piece& piece : pieces[s]) {
                curve += piece.curve.size() / 2;
                auto at = [&](uint32_t c) -> V3 {
                    if (c < kNew) return {soup.At(c)[0], soup.At(c)[1], soup.At(c)[2]};
                    return piece.points[c - kNew];
                };
                for (const auto& key : piece.keys) {
                    // Each face lists the points it uses: count each point once.
                    bool seen = false;
                    for (const auto& k : keys) seen = seen || k == key;
                    if (seen) continue;
                    keys.push_back(key);
                    // Which face of this operand: inside one by its number, or on an edge
                    // of the faces holding both its vertices.
                    if (key.v[3 * s] == 2) {
                        ++inner[key.v[3 * s + 1]];
                    } else {
                        ASSERT_EQ(key.v[3 * s], 1u);
                        for (uint32_t f = 0; f < soup.Faces(); ++f) {
                            const uint32_t* i = &soup.indices[3 * size_t(f)];
                            const bool a =
                                i[0] == key.v[3 * s + 1] || i[1] == key.v[3 * s + 1] || i[2] == key.v[3 * s + 1];
                            const bool b =
                                i[0] == key.v[3 * s + 2] || i[1] == key.v[3 * s + 2] || i[2] == key.v[3 * s + 2];
                            if (a && b) ++onEdge[f];
                        }
                    }
                }
                for (size_t t = 0; t + 2 < piece.tris.size(); t += 3) {
                    const V3 a = at(piece.tris[t]), b = at(piece.tris[t + 1]), cc = at(piece.tris[t + 2]);
                    // The operand face it came from: the one whose plane holds it and
                    // whose normal it shares.
                    const V3 n = Cross(Sub(b.data(), a.data()), Sub(cc.data(), a.data()));
                    int from = -1;
                    for (uint32_t f = 0; f < soup.Faces() && from < 0; ++f) {
                        const uint32_t* i = &soup.indices[3 * size_t(f)];
                        const V3 fn = Cross(Sub(soup.At(i[1]), soup.At(i[0])), Sub(soup.At(i[2]), soup.At(i[0])));
                        const double scale = std::sqrt(Dot(fn, fn));
                        bool inPlane = true;
                        for (const V3* p : {&a, &b, &cc})
                            inPlane = inPlane && std::fabs(Dot(fn, Sub(p->data(), soup.At(i[0])))) < 1e-9 * scale;
                        // Inside its triangle too: the other's neighbours share planes only
                        // along their edges.
                        const V3 centre = {(a[0] + b[0] + cc[0]) / 3, (a[1] + b[1] + cc[1]) / 3,
                                           (a[2] + b[2] + cc[2]) / 3};
                        bool within = true;
                        for (int k = 0; k < 3; ++k)
                            within = within && Dot(fn, Cross(Sub(soup.At(i[(k + 1) % 3]), soup.At(i[k])),
                                                             Sub(centre.data(), soup.At(i[k])))) > 0;
                        if (inPlane && within) from = int(f);
                    }
                    ASSERT_GE(from, 0);
                    const uint32_t* i = &soup.indices[3 * size_t(from)];
                    const V3 fn = Cross(Sub(soup.At(i[1]), soup.At(i[0])), Sub(soup.At(i[2]), soup.At(i[0])));
                    EXPECT_GT(Dot(n, fn), 0.0);
                    area[size_t(from)] += Area(a, b, cc);
                    ++tris[size_t(from)];
                }
            }
            for (uint32_t f = 0; f < soup.Faces(); ++f) {
                const uint32_t* i = &soup.indices[3 * size_t(f)];
                const V3 p0{soup.At(i[0])[0], soup.At(i[0])[1], soup.At(i[0])[2]};
                const V3 p1{soup.At(i[1])[0], soup.At(i[1])[1], soup.At(i[1])[2]};
                const V3 p2{soup.At(i[2])[0], soup.At(i[2])[1], soup.At(i[2])[2]};
                const double whole = Area(p0, p1, p2);
                EXPECT_NEAR(area[f], whole, 1e-12 * whole) << "operand " << s << " face " << f;
                // Interior points appear once per face; edge points once in each of
                // the faces on that edge, so per face they are its edge points.
                EXPECT_EQ(tris[f], 2 * inner[f] + onEdge[f] + 1) << "operand " << s << " face " << f;
            }
            // Each crossing segment is a curve edge of both operands' faces: one per
            // pair of faces that meet, but for those that only touch.
            size_t segments = 0;
            for (uint32_t f = 0; f < soup.Faces(); ++f) segments += meet[s].start[f + 1] - meet[s].start[f];
            EXPECT_EQ(curve, segments - c.touching);
        }
    }
}
