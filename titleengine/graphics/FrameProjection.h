// Frame projection: a w × h picture as a flat card in 3D, turned about its
// centre, moved, seen in perspective and mapped back onto the 720 × 486
// frame through one 3 × 3 projective matrix G (module state, replaced by
// every build). Angles in degrees (× 3.1415926 / 180).
#pragma once

#include <cstdint>

using Proj4 = double[4][4];
using Proj3 = double[3][3];

void Proj_Build(double x, double y, double offsetX, double offsetY, double width, double height, double rotX,
                double rotY, double rotZ, double locX, double locY, double locZ, double eye, double size);
void Proj_BuildClamped(double x, double y, double offsetX, double offsetY, double width, double height, double rotX,
                       double rotY, double rotZ, double locX, double locY, double locZ, double size);
void Proj_MapPoint(double x, double y, double* ox, double* oy);
void Proj_TransformVector(double x, double y, double z, double* o0, double* o1, double* o2);
void Proj_Setup(double width, double height, double rotX, double rotY, double rotZ, double locX, double locY,
                double locZ, double* x0, double* y0, double* x1, double* y1, double* x2, double* y2, double* x3,
                double* y3);
void Proj_FitToFrame(double width, double height);
int Proj_IsActive();
// The current forward matrix.
void Proj_GetMatrix(Proj3 out);

void Proj_Identity4(Proj4 m);
void Proj_Identity3(Proj3 m);
void Proj_Zero4(Proj4 m);
void Proj_Zero3(Proj3 m);
void Proj_Scale4(Proj4 m, double x, double y, double z);
void Proj_Scale3(Proj3 m, double x, double y);
void Proj_Translate4(Proj4 m, double x, double y, double z);
void Proj_Translate3(Proj3 m, double x, double y);
void Proj_RotateX4(Proj4 m, double degrees);
void Proj_RotateY4(Proj4 m, double degrees);
void Proj_RotateZ4(Proj4 m, double degrees);
void Proj_AxisAngle4(Proj4 m, double ax, double ay, double az, double degrees);
void Proj_Perspective4(Proj4 m, double eye);
void Proj_Rotation(Proj4 m, double rotX, double rotY, double rotZ);
// out = a × b (b applied first); out may be a or b.
void Proj_Multiply4(Proj4 out, const Proj4 a, const Proj4 b);
void Proj_Multiply3(Proj3 out, const Proj3 a, const Proj3 b);
double Proj_Determinant3(const Proj3 m);
// A singular matrix gives the identity and false.
bool Proj_Invert3(Proj3 out, const Proj3 m);
void Proj_Extract3(Proj3 out, const Proj4 perspective, const Proj4 model);
// Zeroed tables of row pointers and rows from the C heap; free with Proj_FreeTable.
double** Proj_AllocDoubles(int32_t rows, int32_t columns);
int32_t** Proj_AllocInts(int32_t rows, int32_t columns);
void Proj_FreeTable(void* table, int32_t rows);
void Proj_Exercise();
