// The real FFT and the spectral multiply-accumulate written once over a
// vector type V, included into an unnamed namespace of each kernel
// translation unit so that each build keeps its own copy (the AVX2 build must
// never be linked in place of the portable one). Uses nothing from the
// standard library or Eigen for the same reason.
//
// V provides: R (the register type), W (lanes), load, store, set1, add, sub,
// mul, mul_add(a, b, c) = a b + c, mul_sub(a, b, c) = a b - c, reverse (lane
// order), load_deinterleave / store_interleave (W interleaved complex values
// <-> a real and an imaginary register), and for the strides S < W of the
// first passes (radix 4 at S = 1, radix 8 at S = 4 on eight lanes):
//   lanes<S>(t):                lane L holds t[L / S]
//   scatter<S, R>(out, v[R]):   chunk c (lanes cS ... cS + S - 1) of v[r] goes
//                               to out[(Rc + r) S ...], the Stockham output order.

template <class V, bool Interleaved>
inline void load_complex(const float* re, const float* im, int i, typename V::R& r, typename V::R& m)
{
    if constexpr (Interleaved)
        V::load_deinterleave(re + 2 * i, r, m);
    else
    {
        r = V::load(re + i);
        m = V::load(im + i);
    }
}

/** Interleaved stores happen only in the inverse's last pass, where the
    exchanged-parts trick needs the real and imaginary parts swapped back. */
template <class V, bool Interleaved>
inline void store_complex(float* re, float* im, int i, typename V::R r, typename V::R m)
{
    if constexpr (Interleaved)
        V::store_interleave(re + 2 * i, m, r);
    else
    {
        V::store(re + i, r);
        V::store(im + i, m);
    }
}

/** z := w z for complex w, z. */
template <class V>
inline void twiddle(typename V::R& zr, typename V::R& zi, typename V::R wr, typename V::R wi)
{
    const typename V::R r = V::mul_sub(wr, zr, V::mul(wi, zi));
    zi = V::mul_add(wr, zi, V::mul(wi, zr));
    zr = r;
}

/** In place: v = (a, b, c, d) as real/imaginary pairs becomes its 4-point
    DFT (a + b + c + d, (a - c) - i(b - d), (a + c) - (b + d), (a - c) + i(b - d)). */
template <class V>
inline void dft4(typename V::R v[8])
{
    using R = typename V::R;
    const R apcr = V::add(v[0], v[4]), apci = V::add(v[1], v[5]);
    const R amcr = V::sub(v[0], v[4]), amci = V::sub(v[1], v[5]);
    const R bpdr = V::add(v[2], v[6]), bpdi = V::add(v[3], v[7]);
    const R bmdr = V::sub(v[2], v[6]), bmdi = V::sub(v[3], v[7]);
    v[0] = V::add(apcr, bpdr);
    v[1] = V::add(apci, bpdi);
    v[2] = V::add(amcr, bmdi);
    v[3] = V::sub(amci, bmdr);
    v[4] = V::sub(apcr, bpdr);
    v[5] = V::sub(apci, bpdi);
    v[6] = V::sub(amcr, bmdi);
    v[7] = V::add(amci, bmdr);
}

/** The radix-R butterfly before the twiddles, R = 4 or 8: with x_l the
    inputs at i + l span (span = M / R), y_r = sum_l x_l W_R^{lr} as
    real/imaginary pairs y[2r], y[2r + 1]. Radix 8 splits into two 4-point
    DFTs: y_{2r} = DFT4(x_l + x_{l+4}), y_{2r+1} = DFT4((x_l - x_{l+4}) W_8^l). */
template <class V, int Radix, bool InI>
inline void butterfly_sums(const float* xr, const float* xi, int i, int span, typename V::R y[2 * Radix])
{
    using R = typename V::R;
    if constexpr (Radix == 4)
    {
        for (int l = 0; l < 4; ++l)
            load_complex<V, InI>(xr, xi, i + l * span, y[2 * l], y[2 * l + 1]);
        dft4<V>(y);
    }
    else
    {
        static_assert(Radix == 8, "radix 4 or 8");
        R x[16];
        for (int l = 0; l < 8; ++l)
            load_complex<V, InI>(xr, xi, i + l * span, x[2 * l], x[2 * l + 1]);
        R a[8], b[8];
        for (int l = 0; l < 4; ++l)
        {
            a[2 * l] = V::add(x[2 * l], x[2 * l + 8]);
            a[2 * l + 1] = V::add(x[2 * l + 1], x[2 * l + 9]);
            b[2 * l] = V::sub(x[2 * l], x[2 * l + 8]);
            b[2 * l + 1] = V::sub(x[2 * l + 1], x[2 * l + 9]);
        }
        // W_8 = (1 - i) / sqrt 2, W_8^2 = -i, W_8^3 = -(1 + i) / sqrt 2.
        const R h = V::set1(0.70710678118654752440f);
        const R r1 = b[2], i1 = b[3];
        b[2] = V::mul(h, V::add(r1, i1));
        b[3] = V::mul(h, V::sub(i1, r1));
        const R r2 = b[4];
        b[4] = b[5];
        b[5] = V::sub(V::set1(0.0f), r2);
        const R r3 = b[6], i3 = b[7];
        b[6] = V::mul(h, V::sub(i3, r3));
        b[7] = V::mul(h, V::sub(V::set1(0.0f), V::add(r3, i3)));
        dft4<V>(a);
        dft4<V>(b);
        for (int r = 0; r < 4; ++r)
        {
            y[4 * r] = a[2 * r];
            y[4 * r + 1] = a[2 * r + 1];
            y[4 * r + 2] = b[2 * r];
            y[4 * r + 3] = b[2 * r + 1];
        }
    }
}

/** One radix-R Stockham pass over m = n / R butterfly groups at stride s
    (span = m s = M / R); twiddle runs as laid out in FftPlan. S > 0: the
    stride S is below the vector width, so one register spans W / S groups
    (consecutive p) and `scatter` regroups the outputs. S = 0: s >= W, the q
    loop runs in whole registers with the group's twiddles broadcast.
    Twiddled = false when m = 1 (all twiddles are 1). */
template <class V, int Radix, int S, bool InI, bool OutI, bool Twiddled>
void butterfly_pass(const float* xr, const float* xi, float* yr, float* yi, int m, int s, const float* tw)
{
    using R = typename V::R;
    const int span = m * s;
    if constexpr (S > 0)
    {
        static_assert(!OutI && Twiddled, "narrow passes are never the last one");
        for (int i0 = 0; i0 < span; i0 += V::W)
        {
            R y[2 * Radix];
            butterfly_sums<V, Radix, InI>(xr, xi, i0, span, y);
            const float* t = tw + i0 / S;
            for (int r = 1; r < Radix; ++r)
                twiddle<V>(y[2 * r], y[2 * r + 1], V::template lanes<S>(t + (2 * r - 2) * m),
                           V::template lanes<S>(t + (2 * r - 1) * m));
            R re[Radix], im[Radix];
            for (int r = 0; r < Radix; ++r)
            {
                re[r] = y[2 * r];
                im[r] = y[2 * r + 1];
            }
            V::template scatter<S, Radix>(yr + Radix * i0, re);
            V::template scatter<S, Radix>(yi + Radix * i0, im);
        }
    }
    else
    {
        for (int p = 0; p < m; ++p)
        {
            R w[2 * Radix - 2];
            if constexpr (Twiddled)
                for (int j = 0; j < 2 * Radix - 2; ++j)
                    w[j] = V::set1(tw[j * m + p]);
            const int in = s * p;
            const int out = Radix * s * p;
            for (int q = 0; q < s; q += V::W)
            {
                R y[2 * Radix];
                butterfly_sums<V, Radix, InI>(xr, xi, in + q, span, y);
                if constexpr (Twiddled)
                    for (int r = 1; r < Radix; ++r)
                        twiddle<V>(y[2 * r], y[2 * r + 1], w[2 * r - 2], w[2 * r - 1]);
                for (int r = 0; r < Radix; ++r)
                    store_complex<V, OutI>(yr, yi, out + q + r * s, y[2 * r], y[2 * r + 1]);
            }
        }
    }
}

/** Picks the pass build for stride s: narrow where s is below the vector
    width (radix 4 at s = 1, radix 8 at s = 4), untwiddled when m = 1. */
template <class V, int Radix, bool InI, bool OutI>
void butterfly_stage(const float* xr, const float* xi, float* yr, float* yi, int m, int s, const float* tw)
{
    if (m == 1)
        return butterfly_pass<V, Radix, 0, InI, OutI, false>(xr, xi, yr, yi, m, s, tw);
    if constexpr (!OutI && Radix == 4 && V::W > 1)
        if (s == 1)
            return butterfly_pass<V, 4, 1, InI, false, true>(xr, xi, yr, yi, m, s, tw);
    if constexpr (!OutI && Radix == 8 && V::W > 4)
        if (s == 4)
            return butterfly_pass<V, 8, 4, InI, false, true>(xr, xi, yr, yi, m, s, tw);
    butterfly_pass<V, Radix, 0, InI, OutI, true>(xr, xi, yr, yi, m, s, tw);
}

/** The last pass when n = 2 is left: s = M / 2, twiddle 1. */
template <class V, bool InI, bool OutI>
void radix2_stage(const float* xr, const float* xi, float* yr, float* yi, int half)
{
    using R = typename V::R;
    for (int q = 0; q < half; q += V::W)
    {
        R ar, ai, br, bi;
        load_complex<V, InI>(xr, xi, q, ar, ai);
        load_complex<V, InI>(xr, xi, q + half, br, bi);
        store_complex<V, OutI>(yr, yi, q, V::add(ar, br), V::add(ai, bi));
        store_complex<V, OutI>(yr, yi, q + half, V::sub(ar, br), V::sub(ai, bi));
    }
}

template <class V, bool InI, bool OutI>
void run_pass(int radix, const float* xr, const float* xi, float* yr, float* yi, int m, int s, const float* tw)
{
    if (radix == 8)
        butterfly_stage<V, 8, InI, OutI>(xr, xi, yr, yi, m, s, tw);
    else if (radix == 4)
        butterfly_stage<V, 4, InI, OutI>(xr, xi, yr, yi, m, s, tw);
    else
        radix2_stage<V, InI, OutI>(xr, xi, yr, yi, s);
}

/** The complex FFT of size M over the passes of the plan. Input:
    interleaved at in_re when in_interleaved, else the split pair (in_re,
    in_im). Passes alternate between the work buffers starting with buffer
    `dest`; with `out` given, the last pass writes there interleaved (parts
    exchanged, see store_complex). Returns the work buffer holding the
    result otherwise. */
template <class V>
int complex_fft(const FftPlan& plan, const float* in_re, const float* in_im, bool in_interleaved, float* out,
                int dest)
{
    const float* tw = plan.stage_twiddles;
    const float* src_re = in_re;
    const float* src_im = in_im;
    bool src_interleaved = in_interleaved;
    int result = dest;
    int n = plan.complex_size;
    int s = 1;
    for (int pass = 0; pass < plan.passes; ++pass)
    {
        const int radix = plan.radix[pass];
        const int m = n / radix;
        const bool to_out = out != nullptr && pass + 1 == plan.passes;
        float* yr = to_out ? out : plan.work[2 * dest];
        float* yi = to_out ? nullptr : plan.work[2 * dest + 1];
        if (src_interleaved)
        {
            if (to_out)
                run_pass<V, true, true>(radix, src_re, src_im, yr, yi, m, s, tw);
            else
                run_pass<V, true, false>(radix, src_re, src_im, yr, yi, m, s, tw);
        }
        else if (to_out)
            run_pass<V, false, true>(radix, src_re, src_im, yr, yi, m, s, tw);
        else
            run_pass<V, false, false>(radix, src_re, src_im, yr, yi, m, s, tw);
        tw += 2 * (radix - 1) * m;
        n = m;
        s *= radix;
        src_re = yr;
        src_im = yi;
        src_interleaved = false;
        result = dest;
        dest ^= 1;
    }
    return result;
}

/** Real forward FFT (see FftKernels.h). Needs M / 2 a multiple of W
    and every pass's span M / R at least W. */
template <class V>
void forward_transform(const FftPlan& plan, const float* time, float* spectrum)
{
    using R = typename V::R;
    const int size = plan.complex_size;
    const int b = complex_fft<V>(plan, time, nullptr, true, nullptr, 0);
    float* zr = plan.work[2 * b];
    float* zi = plan.work[2 * b + 1];
    zr[size] = zr[0];
    zi[size] = zi[0];

    // With a = Z[k], b = Z[M-k], c + is = e^{2 pi i k / N} / 2 (the table):
    //   2E = (ar + br) + i(ai - bi),   2O = (ai + bi) - i(ar - br),
    //   B = e^{-2 pi i k / N} O = (c(ai + bi) - s(ar - br)) - i(c(ar - br) + s(ai + bi)),
    //   X[k] = E + B,   X[M-k] = conj(E - B).
    const int halfSize = size / 2;
    const float* hc = plan.forward_twist;
    const float* hs = hc + halfSize;
    const R half = V::set1(0.5f);
    const R minusHalf = V::set1(-0.5f);
    for (int k = 0; k < halfSize; k += V::W)
    {
        const int mirror = size - k - (V::W - 1);
        const R ar = V::load(zr + k), ai = V::load(zi + k);
        const R br = V::reverse(V::load(zr + mirror)), bi = V::reverse(V::load(zi + mirror));
        const R sr = V::add(ar, br), di = V::sub(ai, bi);
        const R si = V::add(ai, bi), dr = V::sub(ar, br);
        const R c = V::load(hc + k), s = V::load(hs + k);
        const R bre = V::mul_sub(c, si, V::mul(s, dr));
        const R bimNeg = V::mul_add(c, dr, V::mul(s, si));
        V::store_interleave(spectrum + 2 * k, V::mul_add(half, sr, bre), V::mul_sub(half, di, bimNeg));
        V::store_interleave(spectrum + 2 * mirror, V::reverse(V::mul_sub(half, sr, bre)),
                            V::reverse(V::mul_sub(minusHalf, di, bimNeg)));
    }
    // X[M/2] = conj(Z[M/2]).
    spectrum[size] = zr[halfSize];
    spectrum[size + 1] = -zi[halfSize];
}

/** Real inverse FFT, scaled by 1 / N (see FftKernels.h). */
template <class V>
void inverse_transform(const FftPlan& plan, const float* spectrum, float* time)
{
    using R = typename V::R;
    const int size = plan.complex_size;
    // Z goes into buffer 0 with its parts exchanged: the forward passes on
    // it then compute the inverse.
    float* zr = plan.work[1];
    float* zi = plan.work[0];

    // With a = X[k], b = X[M-k], c + is = e^{2 pi i k / N} / N (the table):
    //   E = (a + conj b) / 2,   O = (a - conj b) e^{2 pi i k / N} / 2,
    //   Z[k] = E + iO,   Z[M-k] = conj(E) + i conj(O),
    // each also divided by M for the unscaled inverse: 1 / 2M = 1 / N.
    const int halfSize = size / 2;
    const float* gc = plan.inverse_twist;
    const float* gs = gc + halfSize;
    const float scale = 0.5f / static_cast<float>(size);
    const R g = V::set1(scale);
    for (int k = 0; k < halfSize; k += V::W)
    {
        const int mirror = size - k - (V::W - 1);
        R ar, ai, br, bi;
        V::load_deinterleave(spectrum + 2 * k, ar, ai);
        V::load_deinterleave(spectrum + 2 * mirror, br, bi);
        br = V::reverse(br);
        bi = V::reverse(bi);
        const R sr = V::add(ar, br), di = V::sub(ai, bi);
        const R dr = V::sub(ar, br), si = V::add(ai, bi);
        const R c = V::load(gc + k), s = V::load(gs + k);
        const R p = V::mul_add(dr, s, V::mul(si, c)); // Re of -iO, scaled
        const R q = V::mul_sub(dr, c, V::mul(si, s)); // Re of O, scaled
        V::store(zr + k, V::mul_sub(g, sr, p));
        V::store(zi + k, V::mul_add(g, di, q));
        V::store(zr + mirror, V::reverse(V::mul_add(g, sr, p)));
        V::store(zi + mirror, V::reverse(V::sub(q, V::mul(g, di))));
    }
    // Z[M/2] = conj(X[M/2]) / M.
    zr[halfSize] = 2.0f * scale * spectrum[size];
    zi[halfSize] = -2.0f * scale * spectrum[size + 1];
    complex_fft<V>(plan, plan.work[0], plan.work[1], false, time, 1);
}

/** acc[b] += h[b] x[b]: (a + ib)(c + id) = (ac - bd) + i(ad + bc). */
inline void multiply_accumulate_scalar(float* acc, const float* h, const float* x, int count)
{
    for (int b = 0; b < count; ++b)
    {
        const float hr = h[2 * b], hi = h[2 * b + 1];
        const float xr = x[2 * b], xi = x[2 * b + 1];
        acc[2 * b] += hr * xr - hi * xi;
        acc[2 * b + 1] += hr * xi + hi * xr;
    }
}

/** One lane: the build for sizes too small for the vector passes. */
struct Scalar
{
    using R = float;
    static constexpr int W = 1;
    static R load(const float* p) { return *p; }
    static void store(float* p, R v) { *p = v; }
    static R set1(float v) { return v; }
    static R add(R a, R b) { return a + b; }
    static R sub(R a, R b) { return a - b; }
    static R mul(R a, R b) { return a * b; }
    static R mul_add(R a, R b, R c) { return a * b + c; }
    static R mul_sub(R a, R b, R c) { return a * b - c; }
    static R reverse(R v) { return v; }
    static void load_deinterleave(const float* p, R& re, R& im)
    {
        re = p[0];
        im = p[1];
    }
    static void store_interleave(float* p, R re, R im)
    {
        p[0] = re;
        p[1] = im;
    }
};
