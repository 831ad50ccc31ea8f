# Writes the reference fixtures of the survival tests from R's survival
# package (tested with 3.5-3). Run from the repository root:
#   Rscript tools/survival_reference.R
# Output: tests/survival/reference/survival_r.json. The data sets are drawn
# here with a fixed seed and written beside the results, so the tests need
# neither R nor this script.
suppressPackageStartupMessages(library(survival))
set.seed(20240531)

num <- function(x) {
  if (length(x) == 0) return("[]")
  s <- ifelse(is.na(x), "null", ifelse(is.infinite(x), "null", sprintf("%.17g", x)))
  paste0("[", paste(s, collapse = ","), "]")
}
obj <- function(...) {
  kv <- list(...)
  paste0("{", paste(sprintf("\"%s\":%s", names(kv), unlist(kv)), collapse = ","), "}")
}
mat <- function(m) paste0("[", paste(apply(m, 1, num), collapse = ","), "]")

# ---- Kaplan-Meier: n = 240, times on a coarse grid (ties), ~30% censored.
n <- 240
km_time <- round(rexp(n, 0.1), 1) + 0.1
km_status <- as.integer(runif(n) > 0.3)
fit <- survfit(Surv(km_time, km_status) ~ 1, conf.type = "log-log", conf.int = 0.95)
ev <- fit$n.event > 0
km <- obj(times = num(km_time), events = num(km_status),
          time = num(fit$time[ev]), n_risk = num(fit$n.risk[ev]), n_event = num(fit$n.event[ev]),
          n_censor = num(fit$n.censor[ev]), surv = num(fit$surv[ev]),
          variance = num((fit$surv[ev] * fit$std.err[ev])^2),
          lower = num(fit$lower[ev]), upper = num(fit$upper[ev]),
          median = num(unname(summary(fit)$table["median"])))
small <- survfit(Surv(c(1, 2, 3, 4), c(1, 1, 1, 1)) ~ 1, conf.type = "log-log")
km_small <- obj(lower = num(small$lower), upper = num(small$upper),
                variance = num((small$surv * small$std.err)^2))

# ---- log-rank: two groups (n = 300) and three groups with labels -5, 0, 9.
lr_time <- round(rexp(300, 0.08), 0) + 1
lr_status <- as.integer(runif(300) > 0.25)
lr_group2 <- sample(c(1, 2), 300, replace = TRUE)
lr_time[lr_group2 == 2] <- round(lr_time[lr_group2 == 2] * 1.3)
lr_group3 <- sample(c(-5, 0, 9), 300, replace = TRUE)
d2 <- survdiff(Surv(lr_time, lr_status) ~ lr_group2)
d3 <- survdiff(Surv(lr_time, lr_status) ~ lr_group3)
logrank <- obj(times = num(lr_time), events = num(lr_status), groups2 = num(lr_group2), groups3 = num(lr_group3),
               chisq2 = num(d2$chisq), obs2 = num(d2$obs), exp2 = num(d2$exp), var2 = mat(d2$var),
               chisq3 = num(d3$chisq), obs3 = num(d3$obs), exp3 = num(d3$exp))

# ---- Cox: n = 600, p = 3, tied times, ~25% censored.
nc <- 600
x1 <- rnorm(nc)
x2 <- rbinom(nc, 1, 0.4)
x3 <- runif(nc, -1, 2)
eta <- 0.5 * x1 - 0.7 * x2 + 0.3 * x3
cox_time <- round(rexp(nc, 0.05 * exp(eta)), 0) + 1
cox_status <- as.integer(runif(nc) > 0.25)
ce <- coxph(Surv(cox_time, cox_status) ~ x1 + x2 + x3, ties = "efron")
cb <- coxph(Surv(cox_time, cox_status) ~ x1 + x2 + x3, ties = "breslow")
bh <- basehaz(ce, centered = FALSE)
cox <- obj(times = num(cox_time), events = num(cox_status), x1 = num(x1), x2 = num(x2), x3 = num(x3),
           efron_coef = num(unname(coef(ce))), efron_var = mat(vcov(ce)), efron_loglik = num(ce$loglik[2]),
           breslow_coef = num(unname(coef(cb))), breslow_var = mat(vcov(cb)), breslow_loglik = num(cb$loglik[2]),
           basehaz_time = num(bh$time), basehaz_hazard = num(bh$hazard))

# ---- interval-censored parametric fits: n = 300 Weibull times (k 1.6,
# lambda 8), inspected on a grid of visits; a quarter exact, some right- and
# some left-censored.
ni <- 300
t_true <- rweibull(ni, shape = 1.6, scale = 8)
lo <- floor(t_true / 2) * 2
hi <- lo + 2
kind <- sample(c("exact", "interval", "right", "left"), ni, replace = TRUE, prob = c(0.25, 0.45, 0.15, 0.15))
l <- ifelse(kind == "exact", t_true, ifelse(kind == "left", NA, ifelse(kind == "right", hi, lo)))
u <- ifelse(kind == "exact", t_true, ifelse(kind == "right", NA, hi))
# An interval starting at 0 is a left-censored observation to R (its
# log-scale distributions take no zero time); the models here read it as an
# interval with lower bound 0, which is the same likelihood term.
s <- Surv(ifelse(!is.na(l) & l == 0, NA, l), u, type = "interval2")
fw <- survreg(s ~ 1, dist = "weibull")
fl <- survreg(s ~ 1, dist = "lognormal")
fe <- survreg(s ~ 1, dist = "exponential")
interval <- obj(kind = paste0("[", paste(sprintf("\"%s\"", kind), collapse = ","), "]"),
                lower = num(ifelse(is.na(l), 0, l)), upper = num(ifelse(is.na(u), ifelse(is.na(l), 0, l), u)),
                weibull_intercept = num(unname(coef(fw))), weibull_scale = num(fw$scale),
                weibull_loglik = num(fw$loglik[2]),
                lognormal_intercept = num(unname(coef(fl))), lognormal_scale = num(fl$scale),
                lognormal_loglik = num(fl$loglik[2]),
                exponential_intercept = num(unname(coef(fe))), exponential_loglik = num(fe$loglik[2]))

# ---- Cox robust errors on the same data: each subject its own cluster
# (robust = TRUE), then 40 clusters drawn after every draw above. R applies
# no small-sample factor; the score residuals are Lin and Wei's.
cox_id <- sample(1:40, nc, replace = TRUE)
rob <- list()
for (tm in c("efron", "breslow")) {
  fr <- coxph(Surv(cox_time, cox_status) ~ x1 + x2 + x3, ties = tm, robust = TRUE)
  fc <- coxph(Surv(cox_time, cox_status) ~ x1 + x2 + x3 + cluster(cox_id), ties = tm)
  sr <- residuals(fr, type = "score")
  rob[[tm]] <- obj(robust_var = mat(fr$var), cluster_var = mat(fc$var), naive_var = mat(fr$naive.var),
                   score_resid_head = mat(sr[1:12, , drop = FALSE]))
}
bhb <- basehaz(coxph(Surv(cox_time, cox_status) ~ x1 + x2 + x3, ties = "breslow"), centered = FALSE)
cox_robust <- obj(cluster = num(cox_id), n_groups = num(length(unique(cox_id))), efron = rob[["efron"]],
                  breslow = rob[["breslow"]], basehaz_breslow_time = num(bhb$time),
                  basehaz_breslow_hazard = num(bhb$hazard))

dir.create("tests/survival/reference", showWarnings = FALSE, recursive = TRUE)
writeLines(obj(source = "\"R survival package, tools/survival_reference.R\"", kaplan_meier = km,
               kaplan_meier_small = km_small, log_rank = logrank, cox = cox, interval = interval,
               cox_robust = cox_robust),
           "tests/survival/reference/survival_r.json")
