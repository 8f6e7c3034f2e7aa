// The encoder's vector maths: element-wise operations on 32-bit floats and
// integers, contiguous (source, destination, count) and strided (a step per
// vector), plus sums, a power spectrum and an in-place real FFT. A count of
// 0 or less does nothing; destinations may equal sources. Loops are unrolled
// by two (four for the power spectrum) and give what the plain loops give.
#pragma once

#include <cstdint>

namespace mp3vec {

// d = a op b
void Add(const float* a, const float* b, float* d, int32_t n);
void Sub(const float* a, const float* b, float* d, int32_t n);
void Mul(const float* a, const float* b, float* d, int32_t n);
void Div(const float* a, const float* b, float* d, int32_t n);
void AddS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n);
void SubS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n);
void MulS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n);
void DivS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n);
void Min(const float* a, const float* b, float* d, int32_t n);
void Max(const float* a, const float* b, float* d, int32_t n);
void Min(const int32_t* a, const int32_t* b, int32_t* d, int32_t n);
void Max(const int32_t* a, const int32_t* b, int32_t* d, int32_t n);
void MinS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n);
void MaxS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n);

// d = k a; a *= k
void Scale(const float* a, float k, float* d, int32_t n);
void Scale(const int32_t* a, int32_t k, int32_t* d, int32_t n);
void ScaleS(const float* a, int32_t sa, float k, float* d, int32_t sd, int32_t n);
void ScaleInPlace(float* a, float k, int32_t n);
void ScaleInPlace(int32_t* a, int32_t k, int32_t n);

void Copy(const float* a, float* d, int32_t n);  // may overlap
void Copy(const int32_t* a, int32_t* d, int32_t n);
void CopyS(const float* a, int32_t sa, float* d, int32_t sd, int32_t n);
void Fill(float* d, float k, int32_t n);
void Fill(int32_t* d, int32_t k, int32_t n);
void FillS(float* d, int32_t sd, float k, int32_t n);

void Abs(const float* a, float* d, int32_t n);
void Abs(const int32_t* a, int32_t* d, int32_t n);
void Clip(const float* a, float lo, float hi, float* d, int32_t n);
void Clip(const int32_t* a, int32_t lo, int32_t hi, int32_t* d, int32_t n);
void Sign(const float* a, float* d, int32_t n);
void Sign(const int32_t* a, int32_t* d, int32_t n);

void Floor(const float* a, float* d, int32_t n);
void Ceil(const float* a, float* d, int32_t n);
void Round(const float* a, float* d, int32_t n);  // floor(x + 0.5)
void Trunc(const float* a, float* d, int32_t n);
void Exp(const float* a, float* d, int32_t n);
void Pow(const float* a, float e, float* d, int32_t n);
void Ln(const float* a, float* d, int32_t n);
void Log2(const float* a, float* d, int32_t n);
void Log10(const float* a, float* d, int32_t n);
void ScaledLn(const float* a, float k, float c, float* d, int32_t n);  // k ln(c x)
void Sqrt(const float* a, float* d, int32_t n);

float Dot(const float* a, const float* b, int32_t n);
float SquaredDistance(const float* a, const float* b, int32_t n);
float SquaredDistanceS(const float* a, int32_t sa, const float* b, int32_t sb, int32_t n);
float Energy(const float* a, int32_t n);
// d[i] = re^2 + im^2 of n interleaved complex pairs.
void PowerSpectrum(const float* pairs, float* d, int32_t n);
double RoundToInteger(double x);

// In-place real FFT of a power-of-two length n (256 and 1024 used): out
// holds re[0], re[n/2], then re[k], im[k] for k = 1 .. n/2 - 1. Returns
// false for other lengths.
bool RealFft(float* data, int32_t n);

}  // namespace mp3vec
