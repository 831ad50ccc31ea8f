# Reference for the weighted survival uplift: a confounded set of 600
# customers whose treatment has no effect. Two covariates raise the churn
# hazard; the treatment is drawn after the times from a logistic propensity
# of the same covariates, so the crude difference of the arms' curves is not
# zero while the weighted one is close to it. The propensity is R's glm
# (treated ~ z1 + z2), clipped to [0.01, 0.99], the weights 1/e (treated)
# and 1/(1 - e) (control); survfit(weights = w) gives the weighted
# Kaplan-Meier curves, from which come the RMST up to 12 (the area under the
# step curve), S(t) at 1, 3, 6, 12 and the median. The unweighted survfit
# curves are recorded too, and the weights' effective sample sizes.
# Writes weighted_uplift_reference.json beside this script. Run from the
# repository root:
#   Rscript tools/reference/weighted_uplift/weighted_uplift_reference.R
suppressPackageStartupMessages(library(survival))
set.seed(7102)
n <- 600
z1 <- round(rnorm(n), 4)
z2 <- round(runif(n, -1, 1), 4)
time <- round(rexp(n, 0.08 * exp(0.7 * z1 + 0.5 * z2)), 2) + 0.05
censor_at <- round(runif(n, 4, 30), 2)
status <- as.integer(time <= censor_at)
time <- pmin(time, censor_at)
treated <- rbinom(n, 1, plogis(-0.4 + 1.6 * z1 + 1.1 * z2))

num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
obj <- function(...) {
  kv <- list(...)
  paste0("{", paste(sprintf("\"%s\":%s", names(kv), unlist(kv)), collapse = ","), "}")
}
# The area under a step curve from 0 to tau.
rmst <- function(f, tau) {
  t <- c(0, f$time[f$time < tau], tau)
  s <- c(1, f$surv[f$time < tau])
  sum(diff(t) * s)
}
at <- function(f, h) sapply(h, function(x) if (any(f$time <= x)) f$surv[max(which(f$time <= x))] else 1)
arm <- function(f) {
  obj(rmst = num(rmst(f, 12)), surv = num(at(f, c(1, 3, 6, 12))),
      median = num(unname(summary(f)$table["median"])), time = num(f$time[f$n.event > 0]),
      surv_steps = num(f$surv[f$n.event > 0]))
}

g <- glm(treated ~ z1 + z2, family = binomial)
e <- pmin(pmax(fitted(g), 0.01), 0.99)
w <- ifelse(treated == 1, 1 / e, 1 / (1 - e))
ess <- function(v) sum(v)^2 / sum(v^2)
res <- list()
for (arm_value in c(1, 0)) {
  keep <- treated == arm_value
  fw <- survfit(Surv(time[keep], status[keep]) ~ 1, weights = w[keep])
  fu <- survfit(Surv(time[keep], status[keep]) ~ 1)
  res[[as.character(arm_value)]] <- obj(weighted = arm(fw), unweighted = arm(fu), ess = num(ess(w[keep])),
                                        n = num(sum(keep)), n_events = num(sum(status[keep])))
}
writeLines(obj(survival = sprintf("\"%s\"", packageVersion("survival")), times = num(time), events = num(status),
               treated = num(treated), z1 = num(z1), z2 = num(z2), propensity = num(unname(e)),
               treated_arm = res[["1"]], control_arm = res[["0"]]),
           "tools/reference/weighted_uplift/weighted_uplift_reference.json")
