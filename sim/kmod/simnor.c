// SPDX-License-Identifier: GPL-2.0
/*
 * simnor: RAM-backed MTD devices for the simulated recorder.
 *
 * kind "nor": NOR semantics, a write can only clear bits (the stored byte is
 * ANDed with the written one) and an erase sets the block to 0xff, so a write
 * without its erase shows as damaged data.
 * kind "nandnobb": reports itself as NAND but has no bad-block support; the
 * bad-block query answers EOPNOTSUPP, like a NAND driver without a BBT.
 *
 *   modprobe simnor names=nor0,nandx sizes_kib=16384,1024 kinds=nor,nandnobb
 */
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/vmalloc.h>

#define SIMNOR_MAX 8

static char *names[SIMNOR_MAX];
static int names_count;
module_param_array(names, charp, &names_count, 0444);
MODULE_PARM_DESC(names, "device names");

static uint sizes_kib[SIMNOR_MAX];
static int sizes_count;
module_param_array(sizes_kib, uint, &sizes_count, 0444);
MODULE_PARM_DESC(sizes_kib, "device sizes in KiB");

static char *kinds[SIMNOR_MAX];
static int kinds_count;
module_param_array(kinds, charp, &kinds_count, 0444);
MODULE_PARM_DESC(kinds, "nor (default) or nandnobb, per device");

static uint erase_kib = 64;
module_param(erase_kib, uint, 0444);
MODULE_PARM_DESC(erase_kib, "erase block size in KiB");

struct simnor_dev {
	struct mtd_info mtd;
	u8 *mem;
};

static struct simnor_dev *devs[SIMNOR_MAX];
static int devs_count;

static struct simnor_dev *to_dev(struct mtd_info *mtd)
{
	return container_of(mtd, struct simnor_dev, mtd);
}

static int simnor_erase(struct mtd_info *mtd, struct erase_info *instr)
{
	if (mtd_mod_by_eb(instr->addr, mtd) || mtd_mod_by_eb(instr->len, mtd))
		return -EINVAL;
	if (instr->addr + instr->len > mtd->size)
		return -EINVAL;
	memset(to_dev(mtd)->mem + instr->addr, 0xff, instr->len);
	return 0;
}

static int simnor_read(struct mtd_info *mtd, loff_t from, size_t len,
		       size_t *retlen, u_char *buf)
{
	memcpy(buf, to_dev(mtd)->mem + from, len);
	*retlen = len;
	return 0;
}

static int simnor_write(struct mtd_info *mtd, loff_t to, size_t len,
			size_t *retlen, const u_char *buf)
{
	u8 *cell = to_dev(mtd)->mem + to;
	size_t i;

	for (i = 0; i < len; i++)
		cell[i] &= buf[i];
	*retlen = len;
	return 0;
}

static int simnor_no_bbt(struct mtd_info *mtd, loff_t ofs)
{
	return -EOPNOTSUPP;
}

static void simnor_free_all(void)
{
	while (devs_count > 0) {
		struct simnor_dev *d = devs[--devs_count];

		mtd_device_unregister(&d->mtd);
		vfree(d->mem);
		kfree(d->mtd.name);
		kfree(d);
	}
}

static int simnor_add(const char *name, u32 size, const char *kind)
{
	bool nand = kind && !strcmp(kind, "nandnobb");
	struct simnor_dev *d;
	int err;

	if (kind && !nand && strcmp(kind, "nor"))
		return -EINVAL;
	/* u32 arithmetic: 32-bit ARM kernels have no plain 64-bit modulo */
	if (!size || size % (erase_kib * 1024))
		return -EINVAL;
	d = kzalloc(sizeof(*d), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	d->mem = vmalloc(size);
	d->mtd.name = kstrdup(name, GFP_KERNEL);
	if (!d->mem || !d->mtd.name) {
		err = -ENOMEM;
		goto fail;
	}
	memset(d->mem, 0xff, size);
	d->mtd.size = size;
	d->mtd.erasesize = erase_kib * 1024;
	d->mtd.owner = THIS_MODULE;
	d->mtd._erase = simnor_erase;
	d->mtd._read = simnor_read;
	d->mtd._write = simnor_write;
	if (nand) {
		d->mtd.type = MTD_NANDFLASH;
		d->mtd.flags = MTD_CAP_NANDFLASH;
		d->mtd.writesize = 2048;
		d->mtd.writebufsize = 2048;
		d->mtd._block_isbad = simnor_no_bbt;
	} else {
		d->mtd.type = MTD_NORFLASH;
		d->mtd.flags = MTD_CAP_NORFLASH;
		d->mtd.writesize = 1;
		d->mtd.writebufsize = 1;
	}
	err = mtd_device_register(&d->mtd, NULL, 0);
	if (err)
		goto fail;
	devs[devs_count++] = d;
	return 0;
fail:
	vfree(d->mem);
	kfree(d->mtd.name);
	kfree(d);
	return err;
}

static int __init simnor_init(void)
{
	int i, err;

	if (names_count == 0 || names_count != sizes_count) {
		pr_err("simnor: names= and sizes_kib= must have the same length\n");
		return -EINVAL;
	}
	for (i = 0; i < names_count; i++) {
		err = simnor_add(names[i], sizes_kib[i] * 1024,
				 i < kinds_count ? kinds[i] : NULL);
		if (err) {
			pr_err("simnor: device %s: error %d\n", names[i], err);
			simnor_free_all();
			return err;
		}
	}
	return 0;
}

static void __exit simnor_exit(void)
{
	simnor_free_all();
}

module_init(simnor_init);
module_exit(simnor_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("RAM MTD devices with NOR semantics for the simulated recorder");
