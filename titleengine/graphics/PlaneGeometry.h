// Plane geometry on points given as separate x and y values (single
// precision unless stated): rotations with cached sine and cosine (degrees ×
// 0.01745329277778), points along and across segments, quads built around
// segments (four x values then four y values), distance and side of a line.
#pragma once

struct Geom2Point {
  float x, y;
};

void Geom2_RotateScale(double x, double y, double angle, double d, double* ox, double* oy);
void Geom2_Rotate(float* x, float* y, float angle);
void Geom2_RotateAbout(float* x, float* y, float cx, float cy, float angle);
double* Geom2_RotateAboutDouble(double* x, double* y, double cx, double cy, double angle);
float Geom2_Distance(Geom2Point a, Geom2Point b);
double Geom2_DistanceDouble(Geom2Point a, Geom2Point b);
Geom2Point Geom2_PointPast(Geom2Point a, Geom2Point c, float t);
Geom2Point Geom2_PointToward(Geom2Point a, Geom2Point c, float t);
Geom2Point Geom2_OppositeCorner(Geom2Point a, Geom2Point c, Geom2Point e);
// A zero-length segment counts as length 1.
Geom2Point Geom2_PerpLeft(Geom2Point a, Geom2Point c, float t);
Geom2Point Geom2_PerpRight(Geom2Point a, Geom2Point c, float t);
void Geom2_SquareOnMiddle(Geom2Point a, Geom2Point c, float size, float quad[8]);
void Geom2_RectOnSegment(Geom2Point a, Geom2Point c, float height, float quad[8]);
void Geom2_Rhombus(Geom2Point a, Geom2Point c, Geom2Point e, float length, float quad[8]);
void Geom2_SquareAcross(Geom2Point a, Geom2Point c, float size, float quad[8]);
float Geom2_LineDistance(Geom2Point p, Geom2Point c, Geom2Point e, int* side);
// A zero-length line gives c.
Geom2Point Geom2_FootOnLine(Geom2Point p, Geom2Point c, Geom2Point e);
