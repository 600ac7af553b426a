// SPDX-License-Identifier: GPL-2.0
/*
 * simrec: the kernel side of the simulated recorder.
 *
 * /dev/hal_nvram   the parameter device: request 0x40614 reads and 0x40615
 *                  writes one boot variable, passing a 1088-byte record
 *                  (64-byte name, 1024-byte value). Variables live in RAM.
 *                  A read of a name the store does not hold fails with
 *                  ENOENT and leaves the record unchanged, as a driver
 *                  asked for a variable missing from the environment would.
 * /proc/board_type, /proc/uboot_rev, /proc/nvram
 *                  the recorder's identity files, with contents set by the
 *                  test harness.
 * /proc/rmc/test   the reset request; written bytes are recorded, nothing
 *                  is reset.
 *
 * The harness controls all of it through attributes of the misc device,
 * /sys/class/misc/hal_nvram/ (the recorder root sees sysfs read-only):
 *   vars        read: "name=value" lines; write "name=value" to set a
 *               variable, "-name" to drop one, "-" to drop all
 *   writes      the write requests seen, oldest first; a write clears it
 *   refuse      bit 0 fails read requests, bit 1 write requests (EIO)
 *   board_type, uboot_rev, nvram
 *               the exact bytes the proc file shows
 *   unreadable  names of proc files whose open fails with ENOENT
 *   rmc         the bytes written to /proc/rmc/test; a write clears it
 *   reset       any write restores the state right after loading
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#define NVRAM_NAME_LEN 64
#define NVRAM_VALUE_LEN 1024
#define NVRAM_GET 0x40614
#define NVRAM_SET 0x40615
#define SIMREC_VARS 64
#define SIMREC_WRITES 32
#define SIMREC_TEXT_MAX 4000
#define SIMREC_RMC_MAX 64

struct nvram_para {
	char name[NVRAM_NAME_LEN];
	char value[NVRAM_VALUE_LEN];
};

struct simrec_var {
	bool used;
	char name[NVRAM_NAME_LEN];
	char value[NVRAM_VALUE_LEN];
};

struct simrec_text {
	const char *name;
	char *buf;
	size_t len;
	bool unreadable;
	struct proc_dir_entry *pde;
};

static DEFINE_MUTEX(simrec_lock);
static struct simrec_var *vars;		/* SIMREC_VARS entries */
static struct nvram_para *writes;	/* SIMREC_WRITES entries */
static unsigned int writes_count;
static unsigned int refuse;
static char rmc_buf[SIMREC_RMC_MAX];
static size_t rmc_len;

static struct simrec_text texts[] = {
	{ .name = "board_type" },
	{ .name = "uboot_rev" },
	{ .name = "nvram" },
};

static struct proc_dir_entry *rmc_dir;

static struct simrec_var *find_var(const char *name)
{
	int i;

	for (i = 0; i < SIMREC_VARS; i++)
		if (vars[i].used && !strcmp(vars[i].name, name))
			return &vars[i];
	return NULL;
}

static int set_var(const char *name, const char *value)
{
	struct simrec_var *v = find_var(name);
	int i;

	for (i = 0; !v && i < SIMREC_VARS; i++)
		if (!vars[i].used)
			v = &vars[i];
	if (!v)
		return -ENOSPC;
	v->used = true;
	strscpy(v->name, name, sizeof(v->name));
	strscpy(v->value, value, sizeof(v->value));
	return 0;
}

static void record_write(const struct nvram_para *rec)
{
	if (writes_count == SIMREC_WRITES) {
		memmove(writes, writes + 1, (SIMREC_WRITES - 1) * sizeof(*writes));
		writes_count--;
	}
	writes[writes_count++] = *rec;
}

static long nvram_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct nvram_para *rec;
	struct simrec_var *v;
	long ret = 0;

	if (cmd != NVRAM_GET && cmd != NVRAM_SET)
		return -ENOTTY;
	rec = kmalloc(sizeof(*rec), GFP_KERNEL);
	if (!rec)
		return -ENOMEM;
	if (copy_from_user(rec, (void __user *)arg, sizeof(*rec))) {
		kfree(rec);
		return -EFAULT;
	}
	rec->name[NVRAM_NAME_LEN - 1] = '\0';
	rec->value[NVRAM_VALUE_LEN - 1] = '\0';

	mutex_lock(&simrec_lock);
	if (cmd == NVRAM_GET) {
		v = find_var(rec->name);
		if (refuse & 1)
			ret = -EIO;
		else if (!v)
			ret = -ENOENT;
		else
			strscpy(rec->value, v->value, sizeof(rec->value));
	} else {
		if (refuse & 2)
			ret = -EIO;
		else
			ret = set_var(rec->name, rec->value);
		if (!ret)
			record_write(rec);
	}
	mutex_unlock(&simrec_lock);

	if (!ret && cmd == NVRAM_GET &&
	    copy_to_user((void __user *)arg, rec, sizeof(*rec)))
		ret = -EFAULT;
	kfree(rec);
	return ret;
}

static const struct file_operations nvram_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = nvram_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

/* --- proc files ---------------------------------------------------------- */

static int text_open(struct inode *inode, struct file *file)
{
	struct simrec_text *t = pde_data(inode);
	int ret = 0;

	mutex_lock(&simrec_lock);
	if (t->unreadable)
		ret = -ENOENT;
	mutex_unlock(&simrec_lock);
	return ret;
}

static ssize_t text_read(struct file *file, char __user *buf, size_t count,
			 loff_t *pos)
{
	struct simrec_text *t = pde_data(file_inode(file));
	ssize_t ret;

	mutex_lock(&simrec_lock);
	ret = simple_read_from_buffer(buf, count, pos, t->buf, t->len);
	mutex_unlock(&simrec_lock);
	return ret;
}

static const struct proc_ops text_ops = {
	.proc_open = text_open,
	.proc_read = text_read,
	.proc_lseek = default_llseek,
};

static ssize_t rmc_write(struct file *file, const char __user *buf,
			 size_t count, loff_t *pos)
{
	char chunk[SIMREC_RMC_MAX];
	size_t n = min(count, sizeof(chunk));

	if (copy_from_user(chunk, buf, n))
		return -EFAULT;
	mutex_lock(&simrec_lock);
	n = min(n, sizeof(rmc_buf) - rmc_len);
	memcpy(rmc_buf + rmc_len, chunk, n);
	rmc_len += n;
	mutex_unlock(&simrec_lock);
	pr_info("simrec: reset requested through /proc/rmc/test\n");
	return count;
}

static const struct proc_ops rmc_ops = {
	.proc_write = rmc_write,
};

/* --- control attributes ---------------------------------------------------- */

static void reset_state(void)
{
	size_t i;

	memset(vars, 0, SIMREC_VARS * sizeof(*vars));
	writes_count = 0;
	refuse = 0;
	rmc_len = 0;
	for (i = 0; i < ARRAY_SIZE(texts); i++) {
		texts[i].len = 0;
		texts[i].unreadable = false;
	}
}

/* sysfs hands over the written bytes; drop the one line end echo adds */
static size_t chomp(const char *buf, size_t count)
{
	return count && buf[count - 1] == '\n' ? count - 1 : count;
}

static ssize_t vars_show(struct device *dev, struct device_attribute *attr,
			 char *buf)
{
	ssize_t len = 0;
	int i;

	mutex_lock(&simrec_lock);
	for (i = 0; i < SIMREC_VARS; i++)
		if (vars[i].used)
			len += sysfs_emit_at(buf, len, "%s=%s\n", vars[i].name,
					     vars[i].value);
	mutex_unlock(&simrec_lock);
	return len;
}

static ssize_t vars_store(struct device *dev, struct device_attribute *attr,
			  const char *buf, size_t count)
{
	char *line, *eq;
	int ret = 0;

	line = kmemdup_nul(buf, chomp(buf, count), GFP_KERNEL);
	if (!line)
		return -ENOMEM;
	mutex_lock(&simrec_lock);
	if (!strcmp(line, "-")) {
		memset(vars, 0, SIMREC_VARS * sizeof(*vars));
	} else if (line[0] == '-') {
		struct simrec_var *v = find_var(line + 1);

		if (v)
			memset(v, 0, sizeof(*v));
	} else {
		eq = strchr(line, '=');
		if (!eq || eq == line || eq - line >= NVRAM_NAME_LEN ||
		    strlen(eq + 1) >= NVRAM_VALUE_LEN) {
			ret = -EINVAL;
		} else {
			*eq = '\0';
			ret = set_var(line, eq + 1);
		}
	}
	mutex_unlock(&simrec_lock);
	kfree(line);
	return ret ? ret : count;
}
static DEVICE_ATTR_RW(vars);

static ssize_t writes_show(struct device *dev, struct device_attribute *attr,
			   char *buf)
{
	ssize_t len = 0;
	unsigned int i;

	mutex_lock(&simrec_lock);
	for (i = 0; i < writes_count; i++)
		len += sysfs_emit_at(buf, len, "%s=%s\n", writes[i].name,
				     writes[i].value);
	mutex_unlock(&simrec_lock);
	return len;
}

static ssize_t writes_store(struct device *dev, struct device_attribute *attr,
			    const char *buf, size_t count)
{
	mutex_lock(&simrec_lock);
	writes_count = 0;
	mutex_unlock(&simrec_lock);
	return count;
}
static DEVICE_ATTR_RW(writes);

static ssize_t refuse_show(struct device *dev, struct device_attribute *attr,
			   char *buf)
{
	return sysfs_emit(buf, "%u\n", refuse);
}

static ssize_t refuse_store(struct device *dev, struct device_attribute *attr,
			    const char *buf, size_t count)
{
	unsigned int v;
	int ret = kstrtouint(buf, 0, &v);

	if (ret)
		return ret;
	mutex_lock(&simrec_lock);
	refuse = v;
	mutex_unlock(&simrec_lock);
	return count;
}
static DEVICE_ATTR_RW(refuse);

static struct simrec_text *text_of(struct device_attribute *attr)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(texts); i++)
		if (!strcmp(texts[i].name, attr->attr.name))
			return &texts[i];
	return NULL;
}

static ssize_t text_show(struct device *dev, struct device_attribute *attr,
			 char *buf)
{
	struct simrec_text *t = text_of(attr);
	ssize_t len;

	mutex_lock(&simrec_lock);
	len = t->len;
	memcpy(buf, t->buf, len);
	mutex_unlock(&simrec_lock);
	return len;
}

/* stored as given, without chomping: a scenario may want a file without a line end */
static ssize_t text_store(struct device *dev, struct device_attribute *attr,
			  const char *buf, size_t count)
{
	struct simrec_text *t = text_of(attr);

	if (count > SIMREC_TEXT_MAX)
		return -EFBIG;
	mutex_lock(&simrec_lock);
	memcpy(t->buf, buf, count);
	t->len = count;
	mutex_unlock(&simrec_lock);
	return count;
}

static struct device_attribute dev_attr_board_type =
	__ATTR(board_type, 0600, text_show, text_store);
static struct device_attribute dev_attr_uboot_rev =
	__ATTR(uboot_rev, 0600, text_show, text_store);
static struct device_attribute dev_attr_nvram =
	__ATTR(nvram, 0600, text_show, text_store);

static ssize_t unreadable_show(struct device *dev,
			       struct device_attribute *attr, char *buf)
{
	ssize_t len = 0;
	size_t i;

	mutex_lock(&simrec_lock);
	for (i = 0; i < ARRAY_SIZE(texts); i++)
		if (texts[i].unreadable)
			len += sysfs_emit_at(buf, len, "%s\n", texts[i].name);
	mutex_unlock(&simrec_lock);
	return len;
}

static ssize_t unreadable_store(struct device *dev,
				struct device_attribute *attr, const char *buf,
				size_t count)
{
	size_t i;

	mutex_lock(&simrec_lock);
	for (i = 0; i < ARRAY_SIZE(texts); i++) {
		const char *hit = strstr(buf, texts[i].name);
		size_t n = strlen(texts[i].name);

		/* whole words only: "nvram" must not match inside another name */
		texts[i].unreadable = hit && (hit == buf || hit[-1] == ' ') &&
				      (!hit[n] || hit[n] == ' ' || hit[n] == '\n');
	}
	mutex_unlock(&simrec_lock);
	return count;
}
static DEVICE_ATTR_RW(unreadable);

static ssize_t rmc_show(struct device *dev, struct device_attribute *attr,
			char *buf)
{
	ssize_t len;

	mutex_lock(&simrec_lock);
	len = rmc_len;
	memcpy(buf, rmc_buf, len);
	mutex_unlock(&simrec_lock);
	return len;
}

static ssize_t rmc_store(struct device *dev, struct device_attribute *attr,
			 const char *buf, size_t count)
{
	mutex_lock(&simrec_lock);
	rmc_len = 0;
	mutex_unlock(&simrec_lock);
	return count;
}
static DEVICE_ATTR_RW(rmc);

static ssize_t reset_store(struct device *dev, struct device_attribute *attr,
			   const char *buf, size_t count)
{
	mutex_lock(&simrec_lock);
	reset_state();
	mutex_unlock(&simrec_lock);
	return count;
}
static DEVICE_ATTR_WO(reset);

static struct attribute *simrec_attrs[] = {
	&dev_attr_vars.attr,
	&dev_attr_writes.attr,
	&dev_attr_refuse.attr,
	&dev_attr_board_type.attr,
	&dev_attr_uboot_rev.attr,
	&dev_attr_nvram.attr,
	&dev_attr_unreadable.attr,
	&dev_attr_rmc.attr,
	&dev_attr_reset.attr,
	NULL,
};
ATTRIBUTE_GROUPS(simrec);

static struct miscdevice nvram_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "hal_nvram",
	.fops = &nvram_fops,
	.groups = simrec_groups,
	.mode = 0666,
};

static void simrec_free(void)
{
	size_t i;

	if (rmc_dir)
		proc_remove(rmc_dir);
	for (i = 0; i < ARRAY_SIZE(texts); i++) {
		proc_remove(texts[i].pde);
		kfree(texts[i].buf);
	}
	kfree(writes);
	kfree(vars);
}

static int __init simrec_init(void)
{
	size_t i;
	int err = -ENOMEM;

	vars = kcalloc(SIMREC_VARS, sizeof(*vars), GFP_KERNEL);
	writes = kcalloc(SIMREC_WRITES, sizeof(*writes), GFP_KERNEL);
	if (!vars || !writes)
		goto fail;
	for (i = 0; i < ARRAY_SIZE(texts); i++) {
		texts[i].buf = kzalloc(SIMREC_TEXT_MAX, GFP_KERNEL);
		if (!texts[i].buf)
			goto fail;
		texts[i].pde = proc_create_data(texts[i].name, 0444, NULL,
						&text_ops, &texts[i]);
		if (!texts[i].pde)
			goto fail;
	}
	rmc_dir = proc_mkdir("rmc", NULL);
	if (!rmc_dir || !proc_create("test", 0200, rmc_dir, &rmc_ops))
		goto fail;
	err = misc_register(&nvram_misc);
	if (err)
		goto fail;
	return 0;
fail:
	simrec_free();
	return err;
}

static void __exit simrec_exit(void)
{
	misc_deregister(&nvram_misc);
	simrec_free();
}

module_init(simrec_init);
module_exit(simrec_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("parameter device and kernel files of the simulated recorder");
