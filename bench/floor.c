/* The floor for the batch job: what cannot be avoided when every pixel of a
 * photo is decoded. For each JPEG file: libjpeg-turbo's full float decode, a
 * plain box average (streamed over the decoded rows) so that the longer side is
 * SIZE pixels, and a float encode at QUALITY into OUTDIR/<n>.jpg.
 * With --scaled, the floor of a reduced decode: libjpeg's DCT scaling at the
 * largest reduction M/8 (M = 1, 2, 4) that keeps both sides at least as large
 * as the output, then the same box average and encode.
 *   floor [--scaled] SIZE QUALITY OUTDIR FILE...
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

static int scaled = 0;

/* The reduction M/8 for a picture of w x h fitted to ow x oh (libjpeg rounds up). */
static int eighths_for(long long w, long long h, long long ow, long long oh) {
    for (int m = 1; m < 8; m *= 2)
        if ((w * m + 7) / 8 >= ow && (h * m + 7) / 8 >= oh) return m;
    return 8;
}

static void shrink(const char* in_path, const char* out_path, int size, int quality) {
    FILE* in = fopen(in_path, "rb");
    if (!in) {
        perror(in_path);
        exit(1);
    }
    struct jpeg_decompress_struct d;
    struct jpeg_error_mgr de;
    d.err = jpeg_std_error(&de);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, in);
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_FLOAT;
    d.out_color_space = JCS_RGB;
    const long long fw = d.image_width, fh = d.image_height, flonger = fw > fh ? fw : fh;
    int ow = (int)(fw * size / flonger), oh = (int)(fh * size / flonger);
    if (ow < 1) ow = 1;
    if (oh < 1) oh = 1;
    if (scaled) {
        d.scale_num = (unsigned)eighths_for(fw, fh, ow, oh);
        d.scale_denom = 8;
    }
    jpeg_start_decompress(&d);

    const int w = d.output_width, h = d.output_height;
    unsigned char* row = malloc((size_t)w * 3);
    unsigned* sum = calloc((size_t)ow * 3, sizeof *sum);
    unsigned char* out = malloc((size_t)ow * oh * 3);
    int* col = malloc(sizeof *col * (size_t)w);
    int* count = calloc((size_t)ow, sizeof *count);
    for (int x = 0; x < w; ++x) col[x] = (int)((long long)x * ow / w);
    for (int x = 0; x < w; ++x) ++count[col[x]];

    int oy = 0, rows = 0;
    while (d.output_scanline < (unsigned)h) {
        const int y = d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
        for (int x = 0; x < w; ++x) {
            unsigned* s = sum + col[x] * 3;
            s[0] += row[3 * x];
            s[1] += row[3 * x + 1];
            s[2] += row[3 * x + 2];
        }
        ++rows;
        if ((int)((long long)(y + 1) * oh / h) != oy || y + 1 == h) {
            for (int x = 0; x < ow * 3; ++x) {
                const unsigned n = (unsigned)(count[x / 3] * rows);
                out[(size_t)oy * ow * 3 + x] = (unsigned char)((sum[x] + n / 2) / n);
            }
            memset(sum, 0, (size_t)ow * 3 * sizeof *sum);
            rows = 0;
            ++oy;
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    fclose(in);

    FILE* o = fopen(out_path, "wb");
    if (!o) {
        perror(out_path);
        exit(1);
    }
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr ce;
    c.err = jpeg_std_error(&ce);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, o);
    c.image_width = ow;
    c.image_height = oh;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < (unsigned)oh) {
        JSAMPROW r = out + (size_t)c.next_scanline * ow * 3;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(o);
    free(row);
    free(sum);
    free(out);
    free(col);
    free(count);
}

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--scaled") == 0) {
        scaled = 1;
        --argc;
        ++argv;
    }
    if (argc < 5) {
        fprintf(stderr, "usage: %s [--scaled] SIZE QUALITY OUTDIR FILE...\n", argv[0]);
        return 2;
    }
    const int size = atoi(argv[1]), quality = atoi(argv[2]);
    char path[4096];
    for (int i = 4; i < argc; ++i) {
        snprintf(path, sizeof path, "%s/%d.jpg", argv[3], i - 4);
        shrink(argv[i], path, size, quality);
    }
    return 0;
}
