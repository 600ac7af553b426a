// SPDX-License-Identifier: GPL-2.0
/*
 * simparts: named partitions on an MTD device, the way the recorder's kernel
 * lays out its flash. nandsim offers only numbered partitions and the MTD
 * character device refuses to add partitions below a partition, so this
 * module adds them from inside the kernel.
 *
 *   modprobe simparts parent=0 parts=uboot:0x0:0xc0000,env:0xc0000:0x80000,...
 *
 * Each partition gets the next free MTD number; unloading removes them again.
 */
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/mtd/partitions.h>
#include <linux/slab.h>
#include <linux/string.h>

#define SIMPARTS_MAX 16

static char *parts[SIMPARTS_MAX];
static int parts_count;
module_param_array(parts, charp, &parts_count, 0444);
MODULE_PARM_DESC(parts, "name:offset:size, comma separated");

static int parent;
module_param(parent, int, 0444);
MODULE_PARM_DESC(parent, "number of the MTD device to partition");

static struct mtd_info *parent_mtd;
static int added[SIMPARTS_MAX];
static int added_count;

static void simparts_remove_all(void)
{
	while (added_count > 0)
		mtd_del_partition(parent_mtd, added[--added_count]);
}

static int simparts_add(const char *entry)
{
	char *copy, *cursor, *name, *off_text, *size_text;
	unsigned long long off, size;
	struct mtd_info *child;
	int err;

	copy = kstrdup(entry, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	cursor = copy;
	name = strsep(&cursor, ":");
	off_text = strsep(&cursor, ":");
	size_text = strsep(&cursor, ":");
	err = -EINVAL;
	if (!name || !*name || !off_text || !size_text || cursor ||
	    kstrtoull(off_text, 0, &off) || kstrtoull(size_text, 0, &size))
		goto out;
	err = mtd_add_partition(parent_mtd, name, off, size);
	if (err)
		goto out;
	child = get_mtd_device_nm(name);
	if (IS_ERR(child)) {
		err = PTR_ERR(child);
		goto out;
	}
	added[added_count++] = child->index;
	put_mtd_device(child);
out:
	kfree(copy);
	return err;
}

static int __init simparts_init(void)
{
	int i, err;

	parent_mtd = get_mtd_device(NULL, parent);
	if (IS_ERR(parent_mtd)) {
		pr_err("simparts: no MTD device %d\n", parent);
		return PTR_ERR(parent_mtd);
	}
	for (i = 0; i < parts_count; i++) {
		err = simparts_add(parts[i]);
		if (err) {
			pr_err("simparts: partition '%s': error %d\n", parts[i], err);
			simparts_remove_all();
			put_mtd_device(parent_mtd);
			return err;
		}
	}
	return 0;
}

static void __exit simparts_exit(void)
{
	simparts_remove_all();
	put_mtd_device(parent_mtd);
}

module_init(simparts_init);
module_exit(simparts_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("named MTD partitions for the simulated recorder");
