/*
 * Holds the GLSL text of four canvas programs, each a vertex and a fragment stage: lit meshes,
 * object ids, the outline and flat lines. The pick stages write one id per pixel into an integer
 * texture, which the outline stages then read through uIdTex, so the id pass has to run first and
 * at the size given in uTexSize. Each text begins with its #version directive right after the
 * opening parenthesis, because GLSL accepts only white space and comments before it.
 */
#include "viewport/CanvasShaders.h"

namespace CanvasShaders {

// The offset is added after uModel, so it moves a copy along world axes and is neither scaled nor
// rotated by the matrix. uModel must be invertible: a scale of 0 on one axis leaves the normals
// undefined.
const char* const kPhongVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
// Per instance when many copies are drawn at once; zero otherwise.
layout(location = 2) in vec3 aOffset;
uniform mat4 uModel;
uniform mat4 uView;
uniform mat4 uProj;
out vec3 vWorldPos;
out vec3 vWorldNormal;
void main()
{
    vec4 world = uModel * vec4(aPos, 1.0) + vec4(aOffset, 0.0);
    vWorldPos = world.xyz;
    // Inverse transpose: correct under non-uniform and mirrored scale.
    vWorldNormal = normalize(transpose(inverse(mat3(uModel))) * aNormal);
    gl_Position = uProj * uView * world;
}
)";

const char* const kPhongFragment = R"(#version 330 core
in vec3 vWorldPos;
in vec3 vWorldNormal;
uniform vec3 uCameraPos;
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uFillDir;
uniform vec3 uFillColor;
uniform vec3 uSkyColor;
uniform vec3 uGroundColor;
uniform vec3 uBaseColor;
uniform float uAlpha;
uniform float uAmbient;
uniform float uDiffuse;
uniform float uSpecular;
uniform float uShininess;
uniform float uEmissive;
uniform vec3 uRimColor;
uniform float uRimStrength;
uniform float uRimPower;
out vec4 FragColor;
float ggx(float x, float r)
{
    float a = r * r;
    float a2 = a * a;
    float d = x * x * (a2 - 1.0) + 1.0;
    return (a2 * a2) / max(d * d, 1e-8);
}
void main()
{
    if (uEmissive > 0.5) {
        FragColor = vec4(uBaseColor, uAlpha);
        return;
    }
    vec3 N = normalize(vWorldNormal);
    vec3 V = normalize(uCameraPos - vWorldPos);
    vec3 base = pow(uBaseColor, vec3(2.2));
    vec3 ambient = mix(uGroundColor, uSkyColor, 0.5 * N.y + 0.5) * uAmbient;
    float rough = clamp(sqrt(2.0 / (uShininess + 2.0)), 0.045, 1.0);
    vec3 L = normalize(uLightDir);
    float ndl = max(dot(N, L), 0.0);
    vec3 H = normalize(L + V);
    float ndh = max(dot(N, H), 0.0);
    float specK = ggx(ndh, rough) * ndl;
    float ndlF = max(dot(N, normalize(uFillDir)), 0.0);
    vec3 colour = base * (ambient + uLightColor * uDiffuse * ndl + uFillColor * uDiffuse * ndlF)
                + uLightColor * uSpecular * specK;
    float rim = pow(1.0 - max(dot(N, V), 0.0), uRimPower) * uRimStrength;
    colour += uRimColor * rim;
    FragColor = vec4(pow(max(colour, vec3(0.0)), vec3(1.0 / 2.2)), uAlpha);
}
)";

const char* const kPickVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
uniform mat4 uMVP;
void main()
{
    gl_Position = uMVP * vec4(aPos, 1.0);
}
)";

// The output is a uint, so ids arrive exact, without the rounding or blending a colour target
// could apply.
const char* const kPickFragment = R"(#version 330 core
uniform uint uObjectId;
layout(location = 0) out uint outId;
void main()
{
    outId = uObjectId;
}
)";

// Needs no vertex buffer: three vertices are made from gl_VertexID. The triangle reaches past the
// screen to 3, and clipping leaves exactly the part where vUv runs from 0 to 1.
const char* const kOutlineVertex = R"(#version 330 core
out vec2 vUv;
void main()
{
    vec2 pos[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    vec2 uv[3] = vec2[3](vec2(0.0, 0.0), vec2(2.0, 0.0), vec2(0.0, 2.0));
    vUv = uv[gl_VertexID];
    gl_Position = vec4(pos[gl_VertexID], 0.0, 1.0);
}
)";

// A pixel is on the outline when it is not the target body but a texel of the
// target lies within uThickness pixels of it: a ring just outside the silhouette.
const char* const kOutlineFragment = R"(#version 330 core
in vec2 vUv;
uniform usampler2D uIdTex;
uniform uint uTargetId;
uniform ivec2 uTexSize;
uniform float uAlpha;
uniform int uThickness;
out vec4 FragColor;
void main()
{
    ivec2 p = ivec2(vUv * vec2(uTexSize));
    if (any(greaterThanEqual(p, uTexSize)))
        discard;
    if (texelFetch(uIdTex, p, 0).r == uTargetId)
        discard;
    bool near = false;
    for (int dy = -uThickness; dy <= uThickness && !near; ++dy) {
        for (int dx = -uThickness; dx <= uThickness; ++dx) {
            ivec2 q = p + ivec2(dx, dy);
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, uTexSize)))
                continue;
            if (texelFetch(uIdTex, q, 0).r == uTargetId) {
                near = true;
                break;
            }
        }
    }
    if (!near)
        discard;
    FragColor = vec4(1.0, 0.62, 0.12, uAlpha);
}
)";

// There is no model matrix, so the buffers must already hold world positions and need refilling
// when what they trace moves.
const char* const kLineVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
uniform mat4 uVP;
void main()
{
    gl_Position = uVP * vec4(aPos, 1.0);
}
)";

const char* const kLineFragment = R"(#version 330 core
uniform vec4 uColor;
out vec4 FragColor;
void main()
{
    FragColor = uColor;
}
)";

} // namespace CanvasShaders
